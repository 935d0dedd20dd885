/*
 * Builds the fixed list of downloadable speech models and turns each into the JSON entry the
 * service lists. Each entry's download URL comes from the configurable hosts, and its local path
 * is relative to the models directory. Whether a model counts as downloaded is checked on disk
 * each time an entry is built, so the list always reflects the current files.
 */
#include "model_catalog.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {
namespace {

QString joined(QString base, const QString &tail)
{
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + tail;
}

// For "base" the file is "ggml-base.bin", fetched from whisperBase + that name and stored at
// "whisper/ggml-base.bin".
ModelInfo whisperModel(const ModelHosts &hosts, const char *name, qint64 size, const char *description)
{
    const QString file = QStringLiteral("ggml-%1.bin").arg(QLatin1String(name));
    ModelInfo model;
    model.name = QLatin1String(name);
    model.backend = SttBackend::whisperNative;
    model.sizeBytes = size;
    model.downloadUrl = joined(hosts.whisperBase, file);
    model.localPath = QStringLiteral("whisper/") + file;
    model.description = QLatin1String(description);
    return model;
}

// The URL ends in ".zip", which makes isArchive() true, while the local path is the unpacked
// folder "vosk/<name>" without the extension.
ModelInfo voskModel(const ModelHosts &hosts, const char *name, qint64 size, const char *description)
{
    const QString archive = QLatin1String(name) + QStringLiteral(".zip");
    ModelInfo model;
    model.name = QLatin1String(name);
    model.backend = SttBackend::vosk;
    model.sizeBytes = size;
    model.downloadUrl = joined(hosts.voskBase, QStringLiteral("vosk/models/") + archive);
    model.localPath = QStringLiteral("vosk/") + QLatin1String(name);
    model.description = QLatin1String(description);
    return model;
}

} // namespace

// The exact size and SHA-256 stay at their defaults here, so checkDownloadedModel only verifies
// the leading bytes of these files.
std::vector<ModelInfo> modelCatalog(const ModelHosts &hosts)
{
    return {
        whisperModel(hosts, "tiny", 78643200, "Fastest, lowest accuracy. Good for quick drafts."),
        whisperModel(hosts, "base", 157286400, "Good balance of speed and accuracy. Recommended default."),
        whisperModel(hosts, "small", 524288000, "Better accuracy, slower. Good for important transcriptions."),
        whisperModel(hosts, "medium", 1610612736, "High accuracy, slow. Use for critical content."),
        voskModel(hosts, "vosk-model-small-en-us-0.15", 52428800, "Lightweight English model. Fast, moderate accuracy."),
        voskModel(hosts, "vosk-model-en-us-0.22", 1932525568, "Full English model. Best Vosk accuracy, large download."),
    };
}

QString sizeHuman(qint64 bytes)
{
    constexpr qint64 kGiB = 1073741824;
    constexpr qint64 kMiB = 1048576;
    if (bytes >= kGiB)
        return QString::number(double(bytes) / double(kGiB), 'f', 1) + QStringLiteral(" GB");
    if (bytes < kMiB)
        return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
    return QString::number(double(bytes) / double(kMiB), 'f', 0) + QStringLiteral(" MB");
}

QString modelLocation(const QString &modelsDir, const ModelInfo &model)
{
    return QDir(modelsDir).filePath(model.localPath);
}

// Only existence is tested, so any file or folder at the location counts, whatever its contents.
bool isModelDownloaded(const QString &modelsDir, const ModelInfo &model)
{
    return QFileInfo::exists(modelLocation(modelsDir, model));
}

Json modelEntryJson(const QString &modelsDir, const ModelInfo &model)
{
    return Json{{"name", sstr(model.name)},
                {"backend", sstr(backendLabel(model.backend))},
                {"size_bytes", model.sizeBytes},
                {"size_human", sstr(sizeHuman(model.sizeBytes))},
                {"download_url", sstr(model.downloadUrl)},
                {"description", sstr(model.description)},
                {"downloaded", isModelDownloaded(modelsDir, model)},
                {"local_path", sstr(modelLocation(modelsDir, model))}};
}

} // namespace murvel
