#pragma once
#include "api_client.h"
#include "local_store.h"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace murvel::client {

enum class SyncState { idle, syncing, synced, offline, disconnected };

// Every cycle: test the connection, replay the queued actions in key order, refresh the three
// caches. A tick that comes while a cycle runs is skipped.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxFailures = 5;
    static inline const QString kChangedOnServer =
        QStringLiteral("Needs review: the draft changed on the server after this edit was made");
    static inline const QString kGoneFromServer =
        QStringLiteral("Needs review: the draft is no longer on the server");
    // Delivered actions leave the queue in groups of at most this many per disk flush; a power
    // failure can bring back at most one group for a second delivery (a crash of the program none).
    static constexpr int kRemovalsPerSync = 25;

    SyncEngine(ApiClient &api, LocalStore &store, QObject *parent = nullptr);
    ~SyncEngine() override;

    void setInterval(int ms) { m_intervalMs = ms; }
    SyncState state() const { return m_state; }

    void start();
    void stop();
    void dispose();
    // One cycle; awaitable for tests and the offline tool.
    QCoro::Task<void> runSync();

signals:
    // The state stream: every state that is set, repeated values included.
    void stateChanged(murvel::client::SyncState state);

private:
    QCoro::Task<void> _runSync();
    QCoro::Task<void> _flushQueue();
    QCoro::Task<void> _refreshCaches();
    // The listing's text goes to the cache as it came, written on the cache's worker thread.
    QCoro::Task<void> refreshDrafts();
    // One fetch and its cache write; a failure leaves that cache as it was.
    QCoro::Task<void> refreshOne(QCoro::Task<Json> (ApiClient::*fetch)(), void (LocalStore::*cache)(const Json &));
    // Sends the action's requests; may rewrite a half-done creation in the queue.
    QCoro::Task<void> replay(PendingAction &action);
    // The action's request id, made and stored on its first send.
    QString requestIdOf(PendingAction &action);
    // A queued edit whose draft changed on the server: kept with the server's draft for the user,
    // never sent again as it is.
    void holdForReview(PendingAction &action, Json current);
    void _setState(SyncState state);

    ApiClient &m_api;
    LocalStore &m_store;
    QTimer m_timer;
    SyncState m_state = SyncState::idle;
    int m_intervalMs = 30000;
    bool m_disposed = false;
};

QString syncStateName(SyncState state);

} // namespace murvel::client

Q_DECLARE_METATYPE(murvel::client::SyncState)
