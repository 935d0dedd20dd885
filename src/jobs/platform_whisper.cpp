/*
 * Forwards speech-to-text to an optional SttService. It counts as available only when a service
 * exists and it reports a best backend, and it throws when asked to transcribe without a service.
 */
#include "platform_whisper.h"

#include "common/failures.h"
#include "stt/stt_service.h"

namespace murvel {

bool PlatformWhisper::isAvailable() const
{
    return m_service && m_service->selectBestBackend().has_value();
}

QCoro::Task<TranscriptionResult> PlatformWhisper::transcribeFile(QString audioPath, QString outputDir, QString modelName)
{
    if (!m_service)
        throw StateFailure(QStringLiteral("No STT service configured for desktop"));
    co_return co_await m_service->transcribeFile(audioPath, outputDir, modelName);
}

} // namespace murvel
