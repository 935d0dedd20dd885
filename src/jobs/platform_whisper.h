#pragma once
#include "stt/stt_types.h"

#include <QString>
#include <QCoro/QCoroTask>

namespace murvel {

class SttService;

// The speech-to-text wrapper the job worker uses: a thin layer over the service, which may be absent.
class PlatformWhisper
{
public:
    explicit PlatformWhisper(SttService *service) : m_service(service) {}

    bool isAvailable() const;
    // Throws StateFailure "No STT service configured for desktop" without a service.
    QCoro::Task<TranscriptionResult> transcribeFile(QString audioPath, QString outputDir, QString modelName);

private:
    SttService *m_service;
};

} // namespace murvel
