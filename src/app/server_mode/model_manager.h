#pragma once
#include "app/server_mode/running_server_view.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

namespace murvel::app {

// The speech model screen's state over the running server's speech-to-text service: the active
// backend, the models with their download state, and downloads and deletes started here.
class ModelManager : public RunningServerView
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY modelsChanged)
    Q_PROPERTY(QString activeBackend READ activeBackend NOTIFY modelsChanged)
    Q_PROPERTY(QVariantList whisperModels READ whisperModels NOTIFY modelsChanged)
    Q_PROPERTY(QVariantList voskModels READ voskModels NOTIFY modelsChanged)
    Q_PROPERTY(QVariantMap progress READ progress NOTIFY changed)
    Q_PROPERTY(QVariantMap progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QVariantMap statusText READ statusText NOTIFY changed)
public:
    explicit ModelManager(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    // "none" without a usable backend.
    QString activeBackend() const { return m_activeBackend; }
    QVariantList whisperModels() const { return modelsOf(QStringLiteral("whisper_native")); }
    QVariantList voskModels() const { return modelsOf(QStringLiteral("vosk")); }
    QVariantMap progress() const { return m_progress; }
    QVariantMap progressText() const { return m_progressText; }
    QVariantMap statusText() const { return m_statusText; }

    QCoro::Task<void> load();
    QCoro::Task<void> download(QString name);
    Q_INVOKABLE void refresh() { load(); }
    Q_INVOKABLE void downloadModel(const QString &name) { download(name); }
    // Only after the user confirmed in the dialog.
    Q_INVOKABLE void deleteModel(const QString &name);

signals:
    // The lists and the backend (rebuilds the cards); changed() is progress and status texts only.
    void modelsChanged();
    void changed();

private:
    SttService *service() const;
    QVariantList modelsOf(const QString &backend) const;

    bool m_loading = true;
    QString m_activeBackend = QStringLiteral("none");
    QVariantList m_models;
    QVariantMap m_progress;
    QVariantMap m_progressText;
    QVariantMap m_statusText;
};

} // namespace murvel::app
