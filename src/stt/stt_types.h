#pragma once
#include "common/json.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace murvel {

// In order of declaration; the preference order of the service is a different one.
enum class SttBackend { whisperCli, whisperNative, vosk };

// "whisper_cli", "whisper_native", "vosk": status JSON, model entries and log lines.
QString backendLabel(SttBackend backend);
// "whisperCli", "whisperNative", "vosk": transcription results and the job's "method".
QString backendMemberName(SttBackend backend);

struct BackendStatus
{
    SttBackend backend = SttBackend::whisperCli;
    bool available = false;
    QString reason;
    QStringList downloadedModels;

    Json toJson() const;
};

struct TranscriptionResult
{
    QString text;
    QString outputPath;
    SttBackend backend = SttBackend::whisperCli;
    std::optional<std::chrono::milliseconds> audioDuration;
    std::chrono::milliseconds processingTime{0};
    QStringList warnings;

    Json toJson() const;
};

} // namespace murvel
