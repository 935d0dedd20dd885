#pragma once
#include "app/server_mode/running_server_view.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

namespace murvel::app {

// The tool manager screen's state over the running server's tool installer: what is installed
// where, and the progress and outcome of installs started here.
class ToolManager : public RunningServerView
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QVariantMap toolInfo READ toolInfo NOTIFY changed)
    Q_PROPERTY(QVariantMap progress READ progress NOTIFY changed)
    Q_PROPERTY(QVariantMap statusText READ statusText NOTIFY changed)
public:
    explicit ToolManager(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    QVariantMap toolInfo() const { return m_toolInfo; }
    QVariantMap progress() const { return m_progress; }
    QVariantMap statusText() const { return m_statusText; }

    QCoro::Task<void> load();
    QCoro::Task<void> install(QString name);
    Q_INVOKABLE void refresh() { load(); }
    Q_INVOKABLE void installTool(const QString &name) { install(name); }

signals:
    void changed();

private:
    ToolBundler *bundler() const;

    bool m_loading = true;
    QVariantMap m_toolInfo;
    QVariantMap m_progress;
    QVariantMap m_statusText;
};

} // namespace murvel::app
