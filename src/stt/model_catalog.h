#pragma once
#include "common/json.h"
#include "stt_types.h"

#include <QString>
#include <vector>

namespace murvel {

struct ModelInfo
{
    QString name;
    SttBackend backend = SttBackend::whisperNative;
    qint64 sizeBytes = 0;
    QString downloadUrl;
    QString localPath; // relative to the models directory
    QString description;
    // What a downloaded file must be, when known: its exact length and its SHA-256 (hex). The
    // shown size above is a rounded one and is not checked.
    qint64 exactSizeBytes = 0;
    QByteArray sha256;

    bool isArchive() const { return downloadUrl.endsWith(QLatin1String(".zip")); }
};

// Where models are downloaded from: settings, so tests can point them at a loopback server.
struct ModelHosts
{
    // Whisper model files are fetched as <whisperBase><file>.
    QString whisperBase = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
    // Vosk archives are fetched as <voskBase>/vosk/models/<archive>.
    QString voskBase = QStringLiteral("https://alphacephei.com");
};

// The six models, whisper models first.
std::vector<ModelInfo> modelCatalog(const ModelHosts &hosts);

// "75 MB", "1.5 GB", "512 KB".
QString sizeHuman(qint64 bytes);

// <modelsDir>/<localPath>
QString modelLocation(const QString &modelsDir, const ModelInfo &model);
// A file or a directory at the model's location.
bool isModelDownloaded(const QString &modelsDir, const ModelInfo &model);

// {"name", "backend", "size_bytes", "size_human", "download_url", "description", "downloaded", "local_path"}
Json modelEntryJson(const QString &modelsDir, const ModelInfo &model);

} // namespace murvel
