#pragma once
#include "api_client.h"
#include "data_holder.h"
#include "latest_event_holder.h"
#include "local_store.h"
#include "server_settings_notifier.h"
#include "sync_engine.h"
#include "update_service.h"

#include <QObject>

#include <memory>

namespace murvel::client {

// The companion's shared state for the life of the process: it owns the API client, the local
// store, the settings and the sync engine, follows the connection, sync state and queue sizes, and
// hands out the released holders (statistics, drafts, jobs with their offline fallback, the latest
// event) that screens keep while they show.
class ClientState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged)
    Q_PROPERTY(QString initError READ initError NOTIFY initializedChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(QString syncState READ syncStateName NOTIFY syncStateChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingCountChanged)
    Q_PROPERTY(int deadCount READ deadCount NOTIFY pendingCountChanged)

public:
    struct Options
    {
        QString settingsFile = ServerSettingsNotifier::defaultSettingsFile();
        bool useKeychain = true;
        int monitorIntervalMs = 10000;
        int syncIntervalMs = 30000;
    };

    explicit ClientState(Options options, QObject *parent = nullptr);
    ~ClientState() override;

    ApiClient &api() { return *m_api; }
    LocalStore &store() { return *m_store; }
    ServerSettingsNotifier &settings() { return *m_settings; }
    SyncEngine &syncEngine() { return *m_engine; }

    // Start-up: open the local store under documentsDir, load the settings (which configures the
    // client and starts the connection monitor), then start the sync engine in its own task.
    // Returns an empty text on success, else the error, which is also kept in `initError`.
    QCoro::Task<QString> _init(QString documentsDir);

    bool initialized() const { return m_initialized; }
    const QString &initError() const { return m_initError; }
    bool connected() const { return m_connected; }
    SyncState syncState() const { return m_syncState; }
    QString syncStateName() const { return client::syncStateName(m_syncState); }
    int pendingCount() const { return m_pendingCount; }
    int deadCount() const { return m_deadCount; }

    // Released holders: the same holder while someone keeps it, a fresh computation afterwards.
    std::shared_ptr<DataHolder> stats();
    std::shared_ptr<DataHolder> drafts();
    std::shared_ptr<DataHolder> jobs();
    // A new connection whenever the previous holder was released or its stream dropped.
    std::shared_ptr<LatestEventHolder> latestEvent();

    // An update service pointed at the configured update server.
    std::unique_ptr<UpdateService> makeUpdateService() const;

signals:
    void initializedChanged();
    void connectedChanged();
    void syncStateChanged();
    void pendingCountChanged();

private:
    void refreshPendingCount();
    std::shared_ptr<DataHolder> released(std::weak_ptr<DataHolder> &slot, DataHolder::Compute compute,
                                         DataHolder::Compute preview = {});

    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<ServerSettingsNotifier> m_settings;
    std::unique_ptr<SyncEngine> m_engine;
    std::weak_ptr<DataHolder> m_stats, m_drafts, m_jobs;
    std::weak_ptr<LatestEventHolder> m_event;
    bool m_initialized = false;
    QString m_initError;
    bool m_connected = false;
    SyncState m_syncState = SyncState::idle;
    int m_pendingCount = 0;
    int m_deadCount = 0;
};

// The offline fallback of the data holders: the live value (cached on the way), else the cached
// copy, else an empty value.
QCoro::Task<Json> statsWithFallback(ApiClient *api, LocalStore *store);
QCoro::Task<Json> draftsWithFallback(ApiClient *api, LocalStore *store);
// What the drafts list can show before the whole listing (with every content) is in: the server's
// listing without contents, else the cached list, else null.
QCoro::Task<Json> draftsPreview(ApiClient *api, LocalStore *store);
QCoro::Task<Json> jobsWithFallback(ApiClient *api, LocalStore *store);

} // namespace murvel::client
