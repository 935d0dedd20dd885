#pragma once
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace murvel {

// The first request of an id while it is being handled; repeats wait for finished(), which it
// sends when it is done, however it ended.
class RequestInFlight : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

// Requests that create something (a draft, an upload, a queued download) carry a request id made
// once by the client in the "Idempotency-Key" header. A client whose reply was lost sends the same
// request again with the same id; it gets the first reply instead of a second draft.
//
// The first successful (2xx) reply is kept per id, route and credential for 24 hours in
// "request_ids.db" in the data folder. A refusal or failure is not kept: it created nothing, so the
// same id may try again. A repeat that arrives while the first is still being handled waits for
// it and then answers as the first did (or runs itself when the first created nothing), so a
// client retrying a slow upload never sees a refusal it would have to retry once more.
class RequestIds
{
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::hours kKeptFor{24};
    static constexpr qsizetype kLongestKey = 128;

    // Opens (or creates) the store; throws when the database cannot be opened.
    explicit RequestIds(const QString &databasePath, Clock now = {});
    ~RequestIds();
    RequestIds(const RequestIds &) = delete;
    RequestIds &operator=(const RequestIds &) = delete;

    static QString databasePath(const QString &dataDir);

    // Runs `handler` for a request without an id as it is; with one, once per id, route and
    // credential. `route` names the route (its pattern). A malformed id gets 400 before the body
    // is read.
    QCoro::Task<http::Response> once(http::Request &request, QString route, http::Handler handler);

    // How many replies are kept (tests).
    qint64 keptCount() const;

private:
    struct Slot
    {
        QString key;
        QString route;
        QString caller; // SHA-256 of the credential the request presented
    };

    QCoro::Task<http::Response> runFirst(http::Request &request, QString slotKey, Slot slot, http::Handler handler);
    std::optional<http::Response> stored(const Slot &slot) const;
    void remember(const Slot &slot, const http::Response &reply);
    void forgetExpired();
    qint64 nowMs() const;

    std::unique_ptr<SQLite::Database> m_db;
    Clock m_now;
    // Cleared when the store goes, for the handlers still in flight.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Ids whose first request is being handled, by their slot. Shared with the handlers in flight,
    // which may end after the store is gone (a server stopped mid-upload).
    using InFlightMap = QHash<QString, std::shared_ptr<RequestInFlight>>;
    std::shared_ptr<InFlightMap> m_inFlight = std::make_shared<InFlightMap>();
};

} // namespace murvel
