/*
 * Backs the connection card. The saved values are read from the client state's settings. test
 * probes the typed values on a throwaway client and publishes testing, result and error through
 * one changed signal. save stores the values through the settings and reports with saveFinished.
 * Both inputs are trimmed, and the URL loses its trailing slashes, before either coroutine runs.
 */
#include "app/companion/settings_controller.h"

#include "client/client_state.h"
#include "client/server_settings.h"
#include "app/companion/companion.h"

#include <QPointer>

#include <memory>

namespace murvel::app {

SettingsController::SettingsController(QObject *parent) : QObject(parent) {}

QString SettingsController::savedUrl() const
{
    client::ClientState *state = Companion::state();
    return state ? state->settings().settings().baseUrl : QString();
}

QString SettingsController::savedToken() const
{
    client::ClientState *state = Companion::state();
    return state ? state->settings().settings().authToken : QString();
}

QString SettingsController::defaultUrl() const
{
    return client::ApiClient::kDefaultBaseUrl;
}

void SettingsController::test(const QString &url, const QString &token)
{
    // The coroutine is started, not awaited; its progress and outcome arrive through changed.
    _test(client::withoutTrailingSlashes(url.trimmed()), token.trimmed());
}

void SettingsController::save(const QString &url, const QString &token)
{
    _save(client::withoutTrailingSlashes(url.trimmed()), token.trimmed());
}

QCoro::Task<void> SettingsController::_test(QString url, QString token)
{
    QPointer<SettingsController> self(this);
    // The earlier result and error are cleared first, so the card never shows a stale outcome next
    // to the running test.
    m_testing = true;
    m_testResult.clear();
    m_testError.clear();
    emit changed();
    // A client of its own: the live one keeps its settings until Save.
    auto probe = std::make_unique<client::ApiClient>();
    probe->configure(url, token);
    QString result, error;
    try {
        const Json reply = co_await probe->testConnection();
        // For example, a reply with name "Server" and version "1.2" gives "Connected to Server
        // v1.2".
        result = QStringLiteral("Connected to ") + jsonString(reply, "name") + QStringLiteral(" v") + jsonString(reply, "version");
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Disposed whether or not the test threw, and before the object check, so the probe is
    // released even when the controller is gone.
    probe->dispose();
    if (!self)
        co_return;
    m_testing = false;
    m_testResult = result;
    m_testError = error;
    emit changed();
}

QCoro::Task<void> SettingsController::_save(QString url, QString token)
{
    QPointer<SettingsController> self(this);
    client::ClientState *state = Companion::state();
    QString failure;
    try {
        if (!state)
            throw std::runtime_error("the client is not running");
        co_await state->settings().update(url, token);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure.isEmpty())
        emit saveFinished(QStringLiteral("Connection settings saved"), true);
    else
        emit saveFinished(QStringLiteral("Could not save connection settings: ") + failure, false);
}

} // namespace murvel::app
