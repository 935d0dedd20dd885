/*
 * Runs update checks for the screens through an UpdateService made for each check. The start-up
 * path runs once per object, after a delay, only with auto-update on, and announces a find by
 * signal. The manual path ignores overlapping presses and publishes its state through changed. The
 * switch writes through the settings, whose settingsChanged drives changed.
 */
#include "app/companion/update_prompter.h"

#include "client/client_state.h"
#include "client/update_service.h"
#include "app/companion/companion.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace murvel::app {
namespace {
int &startupDelay()
{
    // One delay for the whole process, read when startupCheck arms its timer.
    static int ms = UpdatePrompter::kStartupDelayMs;
    return ms;
}
} // namespace

UpdatePrompter::UpdatePrompter(QObject *parent) : QObject(parent)
{
    if (client::ClientState *state = Companion::state())
        connect(&state->settings(), &client::ServerSettingsNotifier::settingsChanged, this, &UpdatePrompter::changed);
}

UpdatePrompter::~UpdatePrompter() = default;

void UpdatePrompter::setStartupDelayMs(int ms) { startupDelay() = ms; }

bool UpdatePrompter::autoUpdateEnabled() const
{
    client::ClientState *state = Companion::state();
    return state && state->settings().autoUpdateEnabled();
}

void UpdatePrompter::setAutoUpdateEnabled(bool enabled)
{
    // Only a differing value is stored; the property follows once the settings signal their
    // change.
    if (enabled != autoUpdateEnabled())
        _storeAutoUpdate(enabled);
}

QString UpdatePrompter::switchSubtitle() const
{
    client::ClientState *state = Companion::state();
    // Only the URL's host is shown; an empty or hostless URL gives the no-server text.
    const QString host = state ? QUrl(state->settings().updateServerUrl()).host() : QString();
    if (host.isEmpty())
        return QStringLiteral("No update server is set");
    return QStringLiteral("Checks ") + host + QStringLiteral(" for new releases");
}

QString UpdatePrompter::currentVersion() const { return QLatin1String(client::UpdateService::kCurrentVersion); }

std::shared_ptr<client::UpdateService> UpdatePrompter::makeService()
{
    client::ClientState *state = Companion::state();
    if (!state)
        return std::make_shared<client::UpdateService>(client::UpdateService::Options{});
    // Built from the raw pointer of makeUpdateService, so this shared pointer deletes the service
    // when the last holder lets go.
    return std::shared_ptr<client::UpdateService>(state->makeUpdateService());
}

void UpdatePrompter::startupCheck()
{
    if (m_startupChecked)
        return;
    // Marked before the switch is read, so a start with auto-update off still uses up the one
    // check.
    m_startupChecked = true;
    emit changed();
    if (!autoUpdateEnabled())
        return;
    // Bound to this object: a shell that is gone by then checks nothing.
    QTimer::singleShot(startupDelay(), this, [this] { _startupCheck(); });
}

QCoro::Task<void> UpdatePrompter::_startupCheck()
{
    QPointer<UpdatePrompter> self(this);
    // Held by this frame, so the request outlives a screen that closes while it waits.
    const std::shared_ptr<client::UpdateService> service = makeService();
    const std::optional<client::UpdateInfo> update = co_await service->checkOnStartup();
    if (!self || !update)
        co_return;
    emit updateAnnounced(QStringLiteral("Update available: v") + update->latestVersion, update->downloadUrl);
}

void UpdatePrompter::checkNow()
{
    // A press while a check runs is ignored.
    if (!m_checking)
        _checkNow();
}

QCoro::Task<void> UpdatePrompter::_checkNow()
{
    QPointer<UpdatePrompter> self(this);
    m_checking = true;
    m_resultText.clear();
    m_resultIsFailure = false;
    emit changed();
    const std::shared_ptr<client::UpdateService> service = makeService();
    const client::ManualCheckResult result = co_await service->checkAndPrompt();
    if (!self)
        co_return;
    if (result.update)
        emit updatePrompted(result.update->latestVersion, result.update->downloadUrl, result.update->releaseNotes);
    m_checking = false;
    m_resultText = result.message;
    m_resultIsFailure = result.failed;
    emit changed();
}

QCoro::Task<void> UpdatePrompter::_storeAutoUpdate(bool enabled)
{
    QPointer<UpdatePrompter> self(this);
    client::ClientState *state = Companion::state();
    if (!state)
        co_return;
    QString failure;
    try {
        // Only the auto-update value is given; the two nullopts leave the URL and token unchanged.
        co_await state->settings().update(std::nullopt, std::nullopt, enabled);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Success emits nothing here; the settings' change signal updates the switch.
    if (self && !failure.isEmpty())
        emit settingFailed(failure);
}

} // namespace murvel::app
