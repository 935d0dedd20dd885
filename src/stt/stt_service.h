#pragma once
#include "common/json.h"
#include "model_catalog.h"
#include "speech_apis.h"
#include "stt_types.h"
#include "stt_worker_client.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QNetworkAccessManager;

namespace murvel {

class ToolResolver;

struct SttServiceOptions
{
    ModelHosts modelHosts;
    bool allowInsecureHttp = false; // plain http model hosts only in tests
    SttWorkerCommand worker;
};

// A download of the same model is running; the route answers 409.
class ModelDownloadBusy : public std::runtime_error
{
public:
    ModelDownloadBusy() : std::runtime_error("Already downloading") {}
};

// Progress of a model download: a fraction 0..1 and a text.
using ModelProgressFn = std::function<void(double, const QString &)>;

// Speech-to-text: checks the three backends, picks the best, transcribes, and manages the models.
// Library inference runs in a worker process (see runSttWorker); the checks load the libraries
// here only to see that their entry points resolve.
class SttService : public QObject
{
    Q_OBJECT
public:
    SttService(QString modelsDir, ToolResolver &toolResolver, SttServiceOptions options = {},
               QObject *parent = nullptr);
    ~SttService() override;

    // Whisper library, Vosk, whisper command line.
    std::vector<BackendStatus> checkBackends();
    std::optional<SttBackend> selectBestBackend();
    Json getStatus();
    // What to do so that a backend becomes available: put a library in place, or download a model.
    QString nextStep();

    QCoro::Task<TranscriptionResult> transcribeFile(QString audioPath, QString outputDir, QString modelName);

    Json listModels() const;
    QCoro::Task<QString> downloadModel(QString name, ModelProgressFn progress = {});
    // Also removes what an unfinished download left (".partial", an unpacking folder).
    bool deleteModel(const QString &name);
    bool isDownloading(const QString &name) const { return m_downloading.contains(name); }
    bool isKnownModel(const QString &name) const { return _findModel(name) != nullptr; }

    const QString &modelsDir() const { return m_modelsDir; }
    const QString &defaultModel() const { return m_defaultModel; }
    const std::vector<ModelInfo> &catalog() const { return m_catalog; }

private:
    BackendStatus _checkWhisperLibrary();
    BackendStatus _checkVosk();
    BackendStatus _checkWhisperCli() const;
    QString _libraryStep() const;
    QStringList _downloadedModels(SttBackend backend) const;
    BackendStatus _libraryStatus(SttBackend backend, bool loaded, const QString &notFound, const QString &noModels,
                                 const QString &ready) const;
    const ModelInfo *_findModel(const QString &name) const;

    QCoro::Task<TranscriptionResult> _transcribeLibrary(SttBackend backend, QString audioPath, QString outputDir,
                                                        QString modelName);
    QCoro::Task<TranscriptionResult> _transcribeCli(QString audioPath, QString outputDir, QString modelName);
    QCoro::Task<void> _fetchModel(ModelInfo model, QString location, ModelProgressFn progress);
    QCoro::Task<void> _unpackModel(ModelInfo model, QString archive, QString location);

    QString m_modelsDir;
    ToolResolver &m_toolResolver;
    QString m_defaultModel = QStringLiteral("base");
    std::unique_ptr<LoadedLibrary<WhisperApi>> m_whisper;
    std::unique_ptr<LoadedLibrary<VoskApi>> m_vosk;
    SttServiceOptions m_options;
    std::vector<ModelInfo> m_catalog;
    // One download per model: two would share one ".partial" file.
    QSet<QString> m_downloading;
};

} // namespace murvel
