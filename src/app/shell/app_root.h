#pragma once
#include "app/shell/app_paths.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>

namespace murvel::app {

// The top of the program in both modes: runs the client start-up once, then lets the mode
// selection page appear (with the start-up's error text, if any).
class AppRoot : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
    Q_PROPERTY(QString initError READ initError NOTIFY changed)
    Q_PROPERTY(QString launchMode READ launchMode CONSTANT)
    Q_PROPERTY(bool quitAfterFirstFrame READ quitAfterFirstFrame CONSTANT)
public:
    // The companion's start-up (local cache, settings, sync engine) plugs in here.
    using StartupStep = std::function<QCoro::Task<void>(ResolvedPaths)>;
    static void setStartupStep(StartupStep step);
    // Benchmarks: a mode chosen without a click, and quitting once the first page is drawn.
    static void setLaunchOptions(const QString &mode, bool quitAfterFirstFrame);

    explicit AppRoot(QObject *parent = nullptr);

    bool initialized() const { return m_initialized; }
    QString initError() const { return m_initError; }
    QString launchMode() const;
    bool quitAfterFirstFrame() const;

    // Runs the start-up once, on the next turn of the event loop (after the first frame).
    Q_INVOKABLE void startUp();

signals:
    void changed();

private:
    QCoro::Task<void> _init();

    bool m_started = false;
    bool m_initialized = false;
    QString m_initError;
};

} // namespace murvel::app
