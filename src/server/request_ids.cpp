/*
 * Makes creating requests repeatable without effect. once() looks for a kept reply in a SQLite
 * table keyed by id, route and hashed credential. If that slot is already running, it waits on a
 * RequestInFlight gate; otherwise it hands off to runFirst, which marks the slot, runs the handler
 * and stores a 2xx reply through remember. The in-flight map and the m_alive flag sit behind
 * shared pointers, so handlers that outlive the store can still clear their mark and see that it
 * is gone. Rows older than kKeptFor are ignored by stored() and deleted by forgetExpired.
 */
#include "request_ids.h"

#include "common/console.h"
#include "common/json.h"
#include "common/secrets.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QDir>
#include <QMetaObject>
#include <QCoro/QCoroSignal>

namespace murvel {
namespace {

// WITHOUT ROWID makes the three-column primary key the storage key, so the lookup in stored() and
// the insert in remember() go straight to the slot's row.
const char *const kTable = R"(CREATE TABLE IF NOT EXISTS request_ids (
    request_key TEXT NOT NULL,
    route TEXT NOT NULL,
    caller TEXT NOT NULL,
    status INTEGER NOT NULL,
    headers TEXT NOT NULL,
    body BLOB NOT NULL,
    created_ms INTEGER NOT NULL,
    PRIMARY KEY (request_key, route, caller)
) WITHOUT ROWID)";
// Lets forgetExpired delete by age without scanning every row.
const char *const kAgeIndex = "CREATE INDEX IF NOT EXISTS request_ids_by_age ON request_ids (created_ms)";

// 24 hours is 86,400,000 ms; a row counts as expired once its created_ms is below now minus this.
constexpr qint64 kKeptForMs = std::chrono::duration_cast<std::chrono::milliseconds>(RequestIds::kKeptFor).count();

bool isWellFormed(const QByteArray &key)
{
    // Passes 1 to 128 bytes, each one space through tilde. A tab or any UTF-8 byte fails. Because
    // every byte is ASCII, fromLatin1 in once() reads the key unchanged.
    if (key.isEmpty() || key.size() > RequestIds::kLongestKey)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The credential the request was let in with: the bearer token, else the "token" query parameter.
// Only its hash is kept.
QString callerOf(const http::Request &request)
{
    const QByteArray authorization = request.headers.value("authorization");
    // mid(7) skips the seven characters of "Bearer ".
    const QByteArray credential = authorization.startsWith("Bearer ") ? authorization.mid(7)
                                                                       : request.queryValue(QStringLiteral("token")).toUtf8();
    // Hashing keeps the raw credential out of the database while still separating callers: two
    // tokens sending the same key get two slots.
    return sha256Hex(credential);
}

QByteArray headersToJson(const http::Headers &headers)
{
    // Headers are stored as an array of [name, value] pairs rather than an object, so repeated
    // names and their order survive the round trip.
    Json fields = Json::array();
    for (const auto &field : headers.fields())
        fields.push_back(Json::array({field.first.toStdString(), field.second.toStdString()}));
    return jsonBytes(fields);
}

http::Headers headersFromJson(const QByteArray &text)
{
    http::Headers headers;
    const std::optional<Json> fields = parseJson(text);
    // Unparsable or non-array text yields no headers instead of failing the replay. Malformed
    // pairs are skipped one by one.
    if (!fields || !fields->is_array())
        return headers;
    for (const Json &field : *fields) {
        if (field.is_array() && field.size() == 2 && field[0].is_string() && field[1].is_string())
            headers.add(QByteArray::fromStdString(field[0].get<std::string>()),
                        QByteArray::fromStdString(field[1].get<std::string>()));
    }
    return headers;
}

} // namespace

RequestIds::RequestIds(const QString &databasePath, Clock now)
    : m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    // The database is built in a local and moved into m_db only after the table and index exist. A
    // throw from any of these steps leaves the constructor before the store is set.
    auto db = std::make_unique<SQLite::Database>(databasePath.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec(kTable);
    db->exec(kAgeIndex);
    m_db = std::move(db);
    // Rows from an earlier run that are past their 24 hours are deleted at startup.
    forgetExpired();
}

RequestIds::~RequestIds() = default;

QString RequestIds::databasePath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("request_ids.db"));
}

qint64 RequestIds::nowMs() const
{
    return m_now().toMSecsSinceEpoch();
}

QCoro::Task<http::Response> RequestIds::once(http::Request &request, QString route, http::Handler handler)
{
    // Without the header, the handler runs directly and nothing is stored.
    if (!request.headers.contains("idempotency-key"))
        co_return co_await handler(request);
    const QByteArray key = request.headers.value("idempotency-key");
    if (!isWellFormed(key))
        co_return http::Response::error(400, QStringLiteral("Invalid Idempotency-Key: 1 to 128 printable ASCII characters"));
    const Slot slot{QString::fromLatin1(key), route, callerOf(request)};
    // The key is printable ASCII and the caller is a hex hash, so neither contains a newline.
    // Joining with newlines gives one string per slot, such as "route\nhash\nabc".
    const QString slotKey = slot.route + QLatin1Char('\n') + slot.caller + QLatin1Char('\n') + slot.key;
    // Taken before any co_await. After a suspension the store may be gone, and only this weak
    // pointer tells.
    const std::weak_ptr<bool> alive = m_alive;
    for (;;) {
        // The loop checks again after each wait. The first request may have stored a reply, which
        // is replayed. It may have failed, leaving no row and no entry, so this request runs
        // itself. Or another request may have become first meanwhile.
        if (std::optional<http::Response> first = stored(slot))
            co_return std::move(*first);
        const std::shared_ptr<RequestInFlight> running = m_inFlight->value(slotKey);
        if (!running)
            break;
        // finished is queued from InFlightMark's destructor, so the map entry is already removed
        // when this resumes.
        co_await qCoro(running.get(), &RequestInFlight::finished);
        if (alive.expired())
            co_return http::Response::error(503, QStringLiteral("The server is stopping"));
    }
    co_return co_await runFirst(request, slotKey, slot, std::move(handler));
}

namespace {

// Ends the in-flight mark of a first request however its handler ended (a reply, an exception,
// the task dropped with its connection). The waiters are woken from the event loop, not from
// inside the ending coroutine.
struct InFlightMark
{
    // Weak, so a mark that outlives the store does not keep its map alive, and removal is skipped
    // once the map is gone.
    std::weak_ptr<QHash<QString, std::shared_ptr<RequestInFlight>>> map;
    QString slotKey;
    // Shared with the queued lambda, which keeps the gate alive until finished has been sent.
    std::shared_ptr<RequestInFlight> gate;

    ~InFlightMark()
    {
        if (const auto held = map.lock())
            held->remove(slotKey);
        // Queued, so the signal is sent on a later event-loop turn, after this coroutine has
        // unwound. Waiters resuming in once() therefore never run inside it.
        QMetaObject::invokeMethod(gate.get(), [gate = gate] { emit gate->finished(); }, Qt::QueuedConnection);
    }
};

} // namespace

QCoro::Task<http::Response> RequestIds::runFirst(http::Request &request, QString slotKey, Slot slot, http::Handler handler)
{
    auto gate = std::make_shared<RequestInFlight>();
    m_inFlight->insert(slotKey, gate);
    // Built right after the insert. Every exit from here (a reply, an exception from the handler,
    // or the task being destroyed) removes the entry and wakes the waiters.
    const InFlightMark mark{m_inFlight, slotKey, gate};
    const std::weak_ptr<bool> alive = m_alive;
    http::Response reply = co_await handler(request);
    // Only 2xx replies are kept. A 409 or 500 leaves the slot free, so the same id can try again.
    const bool created = reply.status >= 200 && reply.status < 300;
    // File and stream replies are not kept, because stored() rebuilds only status, headers and
    // body. The expired check keeps a finished handler from using m_db after the store is gone.
    if (created && !reply.file && !reply.stream && !alive.expired())
        remember(slot, reply);
    co_return reply;
}

std::optional<http::Response> RequestIds::stored(const Slot &slot) const
{
    SQLite::Statement query(*m_db, "SELECT status, headers, body FROM request_ids "
                                   "WHERE request_key = ? AND route = ? AND caller = ? AND created_ms >= ?");
    query.bind(1, slot.key.toStdString());
    query.bind(2, slot.route.toStdString());
    query.bind(3, slot.caller.toStdString());
    // A row past its 24 hours is never replayed, even before forgetExpired deletes it. With now at
    // 100,000,000 ms, the bound is 13,600,000.
    query.bind(4, static_cast<int64_t>(nowMs() - kKeptForMs));
    if (!query.executeStep())
        return std::nullopt;
    http::Response reply;
    reply.status = query.getColumn(0).getInt();
    reply.headers = headersFromJson(QByteArray::fromStdString(query.getColumn(1).getString()));
    const SQLite::Column body = query.getColumn(2);
    reply.body = QByteArray(static_cast<const char *>(body.getBlob()), body.getBytes());
    // Tells the client this answers an earlier request of the same id.
    reply.headers.set("Idempotent-Replayed", "true");
    return reply;
}

void RequestIds::remember(const Slot &slot, const http::Response &reply)
{
    try {
        // Expired rows are pruned before each insert, so the table holds only about the last 24
        // hours of ids.
        forgetExpired();
        // The in-flight map lets one first request per slot run at a time. OR REPLACE keeps the
        // insert from failing should a row for the slot still exist.
        SQLite::Statement insert(*m_db, "INSERT OR REPLACE INTO request_ids "
                                        "(request_key, route, caller, status, headers, body, created_ms) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, slot.key.toStdString());
        insert.bind(2, slot.route.toStdString());
        insert.bind(3, slot.caller.toStdString());
        insert.bind(4, reply.status);
        insert.bind(5, headersToJson(reply.headers).toStdString());
        insert.bind(6, reply.body.constData(), int(reply.body.size()));
        insert.bind(7, static_cast<int64_t>(nowMs()));
        insert.exec();
    } catch (const std::exception &e) {
        // The reply still goes out: what it created exists. A repeat of this id would create again.
        consoleLine(QStringLiteral("  [--] Request id not kept: ") + QString::fromUtf8(e.what()));
    }
}

void RequestIds::forgetExpired()
{
    SQLite::Statement drop(*m_db, "DELETE FROM request_ids WHERE created_ms < ?");
    drop.bind(1, static_cast<int64_t>(nowMs() - kKeptForMs));
    drop.exec();
}

qint64 RequestIds::keptCount() const
{
    SQLite::Statement count(*m_db, "SELECT COUNT(*) FROM request_ids");
    // COUNT(*) always yields exactly one row, so the step is not checked.
    count.executeStep();
    return count.getColumn(0).getInt64();
}

} // namespace murvel
