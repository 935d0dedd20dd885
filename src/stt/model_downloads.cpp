// The model catalog of the speech service: listing, downloading with resume, deleting.
#include "stt_service.h"

#include "common/failures.h"
#include "model_file_check.h"
#include "stt_log.h"
#include "tools/http_download.h"
#include "tools/process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace murvel {
namespace {

// Uses 1048576 bytes per MB with one decimal: 5242880 gives "5.0".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

} // namespace

// Searches the catalog linearly for an exact name match and returns a pointer into m_catalog, or
// null when no model has that name.
const ModelInfo *SttService::_findModel(const QString &name) const
{
    const auto it = std::find_if(m_catalog.begin(), m_catalog.end(), [&](const ModelInfo &m) { return m.name == name; });
    return it == m_catalog.end() ? nullptr : &*it;
}

// Produces one entry per catalog model, in catalog order; each entry looks at the disk again.
Json SttService::listModels() const
{
    Json list = Json::array();
    for (const ModelInfo &model : m_catalog)
        list.push_back(modelEntryJson(m_modelsDir, model));
    return list;
}

// Unknown names throw ArgumentFailure listing every catalog name. A model already at its location
// returns at once with progress 1.0. A second call for a name still downloading throws
// ModelDownloadBusy. Otherwise the model is fetched and its location is returned.
QCoro::Task<QString> SttService::downloadModel(QString name, ModelProgressFn progress)
{
    const ModelInfo *found = _findModel(name);
    if (!found) {
        QStringList names;
        for (const ModelInfo &model : m_catalog)
            names << model.name;
        throw ArgumentFailure(QStringLiteral("Unknown model: %1. Available: %2").arg(name, names.join(QStringLiteral(", "))));
    }
    // A copy, so the values stay fixed while the coroutine is suspended, whatever happens to
    // m_catalog meanwhile.
    const ModelInfo model = *found;
    const QString location = modelLocation(m_modelsDir, model);
    // Lets the later steps report progress without checking for a null callback each time.
    const auto report = [&progress](double fraction, const QString &text) {
        if (progress)
            progress(fraction, text);
    };
    if (QFileInfo::exists(location)) {
        sttLog(QStringLiteral("Model \"%1\" already exists at %2").arg(name, location));
        report(1.0, QStringLiteral("Already downloaded"));
        co_return location;
    }
    if (m_downloading.contains(name))
        throw ModelDownloadBusy();
    // Marks the model as downloading until this call ends, however it ends.
    struct Running
    {
        // Guarded pointer: if the service is destroyed before the coroutine frame, the destructor
        // skips the removal instead of touching freed memory.
        QPointer<SttService> service;
        QString name;
        ~Running()
        {
            if (service)
                service->m_downloading.remove(name);
        }
    };
    // The name is inserted before the guard exists, so Running's destructor removes it on
    // co_return, on a throw, or when the coroutine frame is destroyed.
    m_downloading.insert(name);
    const Running running{QPointer<SttService>(this), name};
    // Creates the parent folder, so the ".partial" file can be written beside the final location.
    QDir().mkpath(QFileInfo(location).absolutePath());
    sttLog(QStringLiteral("Downloading model \"%1\" (%2) from %3").arg(name, sizeHuman(model.sizeBytes), model.downloadUrl));
    report(0.0, QStringLiteral("Starting download..."));
    try {
        co_await _fetchModel(model, location, progress);
    } catch (const ProcessCancelled &) {
        throw;
    } catch (const std::exception &e) {
        sttLog(QStringLiteral("Model download failed: ") + QString::fromUtf8(e.what()));
        throw;
    }
    co_return location;
}

QCoro::Task<void> SttService::_fetchModel(ModelInfo model, QString location, ModelProgressFn progress)
{
    // The offset only feeds the log line here; the partial path itself is handed to
    // downloadResumable.
    const QString partial = location + QStringLiteral(".partial");
    const qint64 offset = QFileInfo(partial).isFile() ? QFileInfo(partial).size() : 0;
    if (offset > 0)
        sttLog(QStringLiteral("Resuming download from %1 bytes").arg(offset));

    qint64 received = 0;
    DownloadPolicy policy;
    policy.userAgent = "Murvelbox-SttService";
    policy.allowInsecureHttp = m_options.allowInsecureHttp;
    // When the server reports a total of at least 1 it is used, otherwise the rounded catalog
    // size. For example, 41943040 of 157286400 bytes reports 0.27. The clamp holds the fraction at
    // 1.0 when the catalog size is too small.
    policy.onBytes = [&received, &progress, catalogSize = model.sizeBytes](qint64 bytes, std::optional<qint64> total) {
        received = bytes;
        const qint64 expected = total && *total >= 1 ? *total : catalogSize;
        if (progress)
            progress(std::clamp(double(bytes) / double(expected), 0.0, 1.0),
                     QStringLiteral("Downloading... %1 MB").arg(megabytes(bytes)));
    };
    QNetworkAccessManager network;
    try {
        co_await downloadResumable(network, model.downloadUrl, partial, {}, policy);
    } catch (const HttpStatusFailure &e) {
        throw StateFailure(QStringLiteral("HTTP %1 downloading model").arg(e.status()));
    }
    // Zero when onBytes never fired, for example when nothing more was transferred; the file size
    // then stands in for the log line.
    if (received == 0)
        received = QFileInfo(partial).size();
    try {
        // The check runs before the file takes the model's place. A rejected file is deleted so
        // the next attempt starts from byte zero.
        checkDownloadedModel(model, partial);
    } catch (const StateFailure &) {
        // Resuming it would only add to a file that is not the model.
        QFile::remove(partial);
        throw;
    }

    if (model.isArchive()) {
        if (progress)
            progress(0.95, QStringLiteral("Extracting..."));
        co_await _unpackModel(model, partial, location);
    } else {
        // rename(2) replaces atomically: the model file is whole or absent, never half.
        std::error_code error;
        // The error_code overload reports failure without throwing; encodeName gives the path in
        // the file system's encoding.
        std::filesystem::rename(QFile::encodeName(partial).toStdString(), QFile::encodeName(location).toStdString(), error);
        if (error)
            throw StateFailure(QStringLiteral("Cannot move the downloaded model to ") + location);
    }
    if (progress)
        progress(1.0, QStringLiteral("Download complete"));
    sttLog(QStringLiteral("Model \"%1\" downloaded to %2 (%3 MB)").arg(model.name, location, megabytes(received)));
}

// Unpacks into "<location>.unpacking" after clearing any leftover from an earlier attempt. unzip
// runs with -o, so existing files are overwritten without a prompt. The archive must hold a top
// folder named exactly like the model, for example "vosk-model-small-en-us-0.15/".
QCoro::Task<void> SttService::_unpackModel(ModelInfo model, QString archive, QString location)
{
    sttLog(QStringLiteral("Extracting zip model..."));
    // Unpacked beside its place first, so a half-unpacked folder never counts as downloaded.
    const QString unpacking = location + QStringLiteral(".unpacking");
    QDir(unpacking).removeRecursively();
    QDir().mkpath(unpacking);
    const QStringList arguments{QStringLiteral("-o"), archive, QStringLiteral("-d"), unpacking};
    ProcessOptions options;
    options.guards = {QPointer<QObject>(this)};
    const ProcessResult run = co_await runProcess(QStringLiteral("unzip"), arguments, options);
    const QString top = QDir(unpacking).filePath(model.name);
    // A failed unzip removes only the staging folder and keeps the downloaded archive.
    if (run.exitCode != 0) {
        QDir(unpacking).removeRecursively();
        throw StateFailure(QStringLiteral("Failed to extract model zip"));
    }
    if (!QFileInfo(top).isDir()) {
        QDir(unpacking).removeRecursively();
        // An archive without the expected folder is deleted as well, so a retry downloads afresh
        // rather than resuming it.
        QFile::remove(archive);
        throw StateFailure(QStringLiteral("The downloaded file is not a speech model: the archive holds no folder ") + model.name);
    }
    // A model that appeared meanwhile stays: only the delete route removes one.
    const bool moved = QFileInfo::exists(location) || QDir().rename(top, location);
    QDir(unpacking).removeRecursively();
    if (!moved)
        throw StateFailure(QStringLiteral("Cannot move the unpacked model to ") + location);
    // The archive is removed only once the model folder is in place.
    QFile::remove(archive);
}

// Returns false for an unknown name. It clears the partial download and the staging folder first,
// then the model file or folder. It returns true when any of these was removed, even if the model
// itself was absent.
bool SttService::deleteModel(const QString &name)
{
    const ModelInfo *model = _findModel(name);
    if (!model)
        return false;
    const QString location = modelLocation(m_modelsDir, *model);
    bool removed = false;
    const QString partial = location + QStringLiteral(".partial");
    if (QFileInfo(partial).isFile() && QFile::remove(partial)) {
        sttLog(QStringLiteral("Deleted unfinished download: ") + partial);
        removed = true;
    }
    const QString unpacking = location + QStringLiteral(".unpacking");
    if (QFileInfo(unpacking).isDir() && QDir(unpacking).removeRecursively())
        removed = true;
    const QFileInfo info(location);
    if (info.isFile() && QFile::remove(location)) {
        sttLog(QStringLiteral("Deleted model file: ") + location);
        return true;
    }
    if (info.isDir() && QDir(location).removeRecursively()) {
        sttLog(QStringLiteral("Deleted model directory: ") + location);
        return true;
    }
    return removed;
}

} // namespace murvel
