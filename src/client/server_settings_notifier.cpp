/*
 * Keeps the client's connection settings: the server address and the auto-update flag live in an
 * INI file, and the token lives in the token store. Each load or update pushes the values into the
 * API client, restarts its connection monitor and emits settingsChanged for the bound properties.
 * load should run before update, because update merges into whatever m_settings already holds.
 */
#include "server_settings_notifier.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace murvel::client {

// The token store gets the settings file's folder, so its fallback file lies beside the INI file.
ServerSettingsNotifier::ServerSettingsNotifier(ApiClient &api, const QString &settingsFile, bool useKeychain,
                                               QObject *parent)
    : QObject(parent), m_api(api), m_store(std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)),
      m_tokens(QFileInfo(settingsFile).absolutePath(), useKeychain)
{
}

QString ServerSettingsNotifier::defaultSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Murvelbox/murvelbox_client.ini");
}

QString ServerSettingsNotifier::updateServerUrl() const
{
    // A missing key reads as an empty string, and it stays empty once trailing slashes are
    // stripped.
    return withoutTrailingSlashes(m_store->value(QLatin1String(kUpdateServerKey)).toString());
}

void ServerSettingsNotifier::checkSettings() const
{
    if (m_store->status() != QSettings::NoError)
        throw std::runtime_error("Cannot read the settings file " + m_store->fileName().toStdString());
}

QCoro::Task<void> ServerSettingsNotifier::load()
{
    checkSettings();
    ServerSettings loaded;
    // Without a stored address, the default ServerSettings address is used, trimmed the same way
    // as a stored one.
    loaded.baseUrl = withoutTrailingSlashes(
        m_store->value(QLatin1String(kServerUrlKey), ServerSettings().baseUrl).toString());
    loaded.autoUpdateEnabled = m_store->value(QLatin1String(kAutoUpdateKey), true).toBool();

    const std::optional<QString> stored = co_await m_tokens.read();
    if (stored) {
        loaded.authToken = *stored;
    } else if (m_store->contains(QLatin1String(kLegacyTokenKey))) {
        // An older build kept the token in plain settings: it moves to the token store.
        loaded.authToken = m_store->value(QLatin1String(kLegacyTokenKey)).toString();
        // The token goes into the store before the plain key is removed, so a write that throws
        // leaves the plain token there to be moved on the next load.
        co_await m_tokens.write(loaded.authToken);
        m_store->remove(QLatin1String(kLegacyTokenKey));
        m_store->sync();
    }

    m_settings = loaded;
    m_api.configure(m_settings.baseUrl, m_settings.authToken);
    m_api.startConnectionMonitor();
    emit settingsChanged();
}

QCoro::Task<void> ServerSettingsNotifier::update(std::optional<QString> baseUrl, std::optional<QString> authToken,
                                                 std::optional<bool> autoUpdateEnabled)
{
    if (baseUrl)
        baseUrl = withoutTrailingSlashes(*baseUrl);
    // The client and listeners get the new values before anything is written, so they stay in
    // effect for this run even when the write check at the end throws.
    m_settings = m_settings.copyWith(baseUrl, authToken, autoUpdateEnabled);
    m_api.configure(baseUrl, authToken);
    emit settingsChanged();
    if (baseUrl)
        m_store->setValue(QLatin1String(kServerUrlKey), *baseUrl);
    if (authToken)
        co_await m_tokens.write(*authToken);
    if (autoUpdateEnabled)
        m_store->setValue(QLatin1String(kAutoUpdateKey), *autoUpdateEnabled);
    m_store->sync();
    m_api.startConnectionMonitor();
    if (m_store->status() != QSettings::NoError)
        throw std::runtime_error("Cannot write the settings file " + m_store->fileName().toStdString());
}

} // namespace murvel::client
