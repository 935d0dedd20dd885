/*
 * Turns the backend enum and the status and result structs into the strings and JSON that the
 * replies carry. The two label functions differ only in spelling: backendLabel uses snake_case and
 * backendMemberName uses camelCase. Both report an empty string list as an empty JSON array.
 */
#include "stt_types.h"

namespace murvel {
namespace {

Json stringList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &item : list)
        out.push_back(sstr(item));
    return out;
}

} // namespace

QString backendLabel(SttBackend backend)
{
    // The vosk case breaks out of the switch and shares the final return. That return also covers
    // any value outside the enum.
    switch (backend) {
    case SttBackend::whisperCli:
        return QStringLiteral("whisper_cli");
    case SttBackend::whisperNative:
        return QStringLiteral("whisper_native");
    case SttBackend::vosk:
        break;
    }
    return QStringLiteral("vosk");
}

QString backendMemberName(SttBackend backend)
{
    switch (backend) {
    case SttBackend::whisperCli:
        return QStringLiteral("whisperCli");
    case SttBackend::whisperNative:
        return QStringLiteral("whisperNative");
    case SttBackend::vosk:
        break;
    }
    return QStringLiteral("vosk");
}

Json BackendStatus::toJson() const
{
    return Json{{"backend", sstr(backendLabel(backend))},
                {"available", available},
                {"reason", sstr(reason)},
                {"downloaded_models", stringList(downloadedModels)}};
}

// A missing audio duration is written as null rather than 0. "backend" uses the camelCase member
// name here, while status entries use the snake_case label.
Json TranscriptionResult::toJson() const
{
    return Json{{"text", sstr(text)},
                {"output_path", sstr(outputPath)},
                {"backend", sstr(backendMemberName(backend))},
                {"audio_duration_ms", audioDuration ? Json(audioDuration->count()) : Json(nullptr)},
                {"processing_time_ms", processingTime.count()},
                {"warnings", stringList(warnings)}};
}

} // namespace murvel
