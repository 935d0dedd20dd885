#pragma once
#include "api_client.h"
#include "server_settings.h"
#include "token_store.h"

#include <QObject>
#include <QSettings>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace murvel::client {

// Holds the current connection settings, keeps them in QSettings ("serverUrl",
// "autoUpdateEnabled") and the token store, and keeps the API client configured with them.
class ServerSettingsNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString baseUrl READ baseUrl NOTIFY settingsChanged)
    Q_PROPERTY(bool autoUpdateEnabled READ autoUpdateEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool tokenInFile READ tokenInFile NOTIFY settingsChanged)
    Q_PROPERTY(QString tokenLocation READ tokenLocation NOTIFY settingsChanged)

public:
    static constexpr const char *kServerUrlKey = "serverUrl";
    static constexpr const char *kAutoUpdateKey = "autoUpdateEnabled";
    static constexpr const char *kLegacyTokenKey = "authToken";
    static constexpr const char *kUpdateServerKey = "updateServerUrl";

    // The settings file (INI) and the token store; its fallback file lies beside the settings file.
    ServerSettingsNotifier(ApiClient &api, const QString &settingsFile, bool useKeychain = true,
                           QObject *parent = nullptr);

    // The settings file of this user: <config folder>/Murvelbox/murvelbox_client.ini.
    static QString defaultSettingsFile();

    const ServerSettings &settings() const { return m_settings; }
    QString baseUrl() const { return m_settings.baseUrl; }
    bool autoUpdateEnabled() const { return m_settings.autoUpdateEnabled; }
    bool tokenInFile() const { return m_tokens.usesFallbackFile(); }
    QString tokenLocation() const { return m_tokens.location(); }
    // The settings file, for other screen choices kept beside the connection.
    QString settingsFile() const { return m_store->fileName(); }
    // The update server's base address; empty (no update check) unless set.
    QString updateServerUrl() const;

    // Reads the stored values (moving a plain "authToken" into the token store), configures the
    // client and starts its connection monitor. Throws when the settings cannot be read.
    QCoro::Task<void> load();
    // Replaces the given values, configures the client with them, stores them and restarts the
    // connection monitor.
    QCoro::Task<void> update(std::optional<QString> baseUrl = std::nullopt,
                             std::optional<QString> authToken = std::nullopt,
                             std::optional<bool> autoUpdateEnabled = std::nullopt);

signals:
    void settingsChanged();

private:
    void checkSettings() const;

    ApiClient &m_api;
    std::unique_ptr<QSettings> m_store;
    TokenStore m_tokens;
    ServerSettings m_settings;
};

} // namespace murvel::client
