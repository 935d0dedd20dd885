/*
 * Holds the speech-to-text service's model list and active backend as QML values, reloaded on
 * refresh, after a delete and at the end of each download. Each download fills progress, progress
 * text and status text keyed by model name. modelsChanged rebuilds the model lists, while changed
 * updates only those three maps.
 */
#include "app/server_mode/model_manager.h"

#include "app/shell/json_variant.h"

#include <exception>

namespace murvel::app {

ModelManager::ModelManager(QObject *parent) : RunningServerView(parent) {}

SttService *ModelManager::service() const
{
    MurvelServer *running = server();
    // Null when no controller is set or no server is running.
    return running ? running->sttService() : nullptr;
}

QVariantList ModelManager::modelsOf(const QString &backend) const
{
    QVariantList models;
    for (const QVariant &model : m_models)
        if (model.toMap().value(QStringLiteral("backend")).toString() == backend)
            models << model;
    return models;
}

QCoro::Task<void> ModelManager::load()
{
    // Synchronous: the list and the backend checks need no waiting.
    m_models.clear();
    // Without a running server the lists stay empty and the backend reads "none".
    m_activeBackend = QStringLiteral("none");
    if (SttService *stt = service()) {
        m_models = jsonToVariant(stt->listModels()).toList();
        const Json status = stt->getStatus();
        m_activeBackend = qstr(status.value("active_backend", std::string("none")));
    }
    // loading turns false after the first load even when no service exists.
    m_loading = false;
    emit modelsChanged();
    co_return;
}

QCoro::Task<void> ModelManager::download(QString name)
{
    // The server object stays alive until the download ends, even if the server stops meanwhile.
    const std::shared_ptr<ServerInstance> keepAlive = keepServerAlive();
    SttService *stt = service();
    // A name already in the progress map is ignored, so the same model is not downloaded twice at
    // once.
    if (!stt || m_progress.contains(name))
        co_return;
    QPointer<ModelManager> self(this);
    m_progress[name] = 0.0;
    m_progressText[name] = QString();
    m_statusText[name] = QStringLiteral("Starting...");
    emit changed();
    // The guarded self makes progress reports arriving after the screen is destroyed do nothing.
    ModelProgressFn progress = [self, name](double fraction, const QString &text) {
        if (!self)
            return;
        self->m_progress[name] = fraction;
        self->m_progressText[name] = text;
        emit self->changed();
    };
    QString failure;
    try {
        co_await stt->downloadModel(name, progress);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An exception without a message still shows as a failure rather than as "Downloaded".
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    // Clearing progress allows the name to be downloaded again; the status text stays visible.
    m_progress.remove(name);
    m_progressText.remove(name);
    m_statusText[name] = failure.isEmpty() ? QStringLiteral("Downloaded") : QStringLiteral("Failed: ") + failure;
    emit changed();
    co_await load();
}

void ModelManager::deleteModel(const QString &name)
{
    if (SttService *stt = service()) {
        stt->deleteModel(name);
        // load has no await before its end, so the lists are already rebuilt when this returns.
        load();
    }
}

} // namespace murvel::app
