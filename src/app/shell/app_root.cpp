/*
 * Holds process-wide start-up settings in function-local statics that main sets before the QML
 * engine loads. Each AppRoot runs the start-up step once: startUp defers _init to the event loop.
 * _init reads the resolved paths, awaits the step, then publishes initialized and any error text
 * through changed.
 */
#include "app/shell/app_root.h"

#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace murvel::app {
namespace {

// The default step, so _init always has a callable to await.
QCoro::Task<void> nothingToStart(ResolvedPaths)
{
    co_return;
}

AppRoot::StartupStep &startupStep()
{
    static AppRoot::StartupStep step = nothingToStart;
    return step;
}

struct LaunchOptions
{
    QString mode;
    bool quitAfterFirstFrame = false;
};

LaunchOptions &launchOptions()
{
    static LaunchOptions options;
    return options;
}

} // namespace

void AppRoot::setLaunchOptions(const QString &mode, bool quitAfterFirstFrame)
{
    launchOptions() = LaunchOptions{mode, quitAfterFirstFrame};
}

QString AppRoot::launchMode() const
{
    return launchOptions().mode;
}

bool AppRoot::quitAfterFirstFrame() const
{
    return launchOptions().quitAfterFirstFrame;
}

void AppRoot::setStartupStep(StartupStep step)
{
    // An empty std::function would throw bad_function_call when called, so an empty step resets to
    // the no-op.
    startupStep() = step ? std::move(step) : StartupStep(nothingToStart);
}

AppRoot::AppRoot(QObject *parent) : QObject(parent) {}

void AppRoot::startUp()
{
    if (m_started)
        return;
    m_started = true;
    // The zero-delay single shot lets the first frame draw before the start-up work begins.
    QTimer::singleShot(0, this, [this] { _init(); });
}

QCoro::Task<void> AppRoot::_init()
{
    QPointer<AppRoot> self(this);
    QString failure;
    try {
        const ResolvedPaths paths = resolvedPathsProvider();
        // Taken as a copy, so a later setStartupStep cannot replace the function while it is being
        // awaited.
        const StartupStep step = startupStep();
        co_await step(paths);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An exception from the paths or from the step becomes initError. initialized is still
        // set, so the mode page appears.
        std::fprintf(stderr, "[Murvelbox] Init failed: %s\n", e.what());
    }
    // If the root was destroyed during the await, its members must not be written.
    if (!self)
        co_return;
    m_initError = failure;
    m_initialized = true;
    emit changed();
}

} // namespace murvel::app
