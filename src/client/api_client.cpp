/*
 * Sends the companion's JSON requests and tracks whether its server answers. Each call builds a
 * request from the base URL, the path and the bearer token, and sends it through m_http with the
 * timeout for its kind of request. The reply's status is then checked and its body decoded, with
 * large bodies decoded on a worker thread. POSTs may carry an idempotency key, and saveDraft reads
 * a 409 before the status check. A timer runs _ping, which reports through setOnline; dispose
 * stops the timer, silences setOnline and aborts the requests in flight.
 */
#include "api_client.h"

#include "common/secrets.h"

#include <QCoroFuture>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace murvel::client {
namespace {
// Bodies from this size on are parsed on a worker thread: the drafts listing runs to megabytes,
// and parsing it on the window's thread would freeze the window.
constexpr qsizetype kParseOffThreadBytes = 256 * 1024;

// Shared by the inline and worker-thread decoders, so both report unparsable bytes with the same
// ReplyFormatError.
Json parsedOrThrow(std::optional<Json> parsed)
{
    if (!parsed)
        throw ReplyFormatError("FormatException: the reply is not valid JSON");
    return std::move(*parsed);
}

// The reply body as JSON; throws ReplyFormatError when it is not JSON.
Json decodeJson(const HttpResult &result) { return parsedOrThrow(parseJson(result.bytes)); }

// `bytes` is copied into the worker's job before the first suspension, so the caller's copy only
// has to live until the call returns. The job is started in a statement of its own: g++ 12
// destroys a temporary of a full expression that suspends twice, and a second release of the
// copied QByteArray freed the caller's bytes.
QCoro::Task<Json> decodeJsonAsync(const QByteArray &bytes)
{
    // A 100 KiB body is parsed right here; a 2 MiB drafts listing reaches QtConcurrent::run
    // instead.
    if (bytes.size() < kParseOffThreadBytes)
        co_return parsedOrThrow(parseJson(bytes));
    QFuture<std::optional<Json>> parsing = QtConcurrent::run([copy = bytes] { return parseJson(copy); });
    std::optional<Json> parsed = co_await parsing;
    co_return parsedOrThrow(std::move(parsed));
}

// Arrays, strings, numbers and null all throw, for callers that read fields from the reply.
Json requireObject(Json value)
{
    if (!value.is_object())
        throw ReplyFormatError("type error: the reply is not a JSON object");
    return value;
}

// 200 is the only success.
void checkStatus(const HttpResult &result)
{
    // 401 is tested before the general case so the caller gets the token hint instead of a plain
    // ApiException.
    if (result.status == 401)
        throw UnauthorizedException();
    if (result.status != 200)
        throw ApiException(result.status, result.text());
}
} // namespace

ApiClient::ApiClient(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ConnectionStatus>();
    // Each timeout starts a ping whose task is not awaited here; it reports through setOnline when
    // it finishes.
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { _ping(); });
}

ApiClient::~ApiClient() { dispose(); }

// nullopt keeps a field as it was, but an empty string replaces it; an empty token then drops the
// Authorization header.
void ApiClient::configure(std::optional<QString> baseUrl, std::optional<QString> authToken)
{
    if (baseUrl)
        m_baseUrl = *baseUrl;
    if (authToken)
        m_authToken = *authToken;
}

QNetworkRequest ApiClient::request(const QString &path) const
{
    // Paths are appended as they are: a base URL ending in "/" gives "//".
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setRawHeader("Content-Type", "application/json");
    if (!m_authToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_authToken.toUtf8());
    return request;
}

QCoro::Task<QByteArray> ApiClient::_getBody(QString path, int timeoutMs)
{
    const HttpResult result = co_await m_http.send("GET", request(path), {}, timeoutMs);
    // Status is checked before the body is handed on, so a non-200 body is never parsed as data.
    checkStatus(result);
    co_return result.bytes;
}

QCoro::Task<Json> ApiClient::_getJson(QString path, int timeoutMs)
{
    const QByteArray body = co_await _getBody(std::move(path), timeoutMs);
    co_return co_await decodeJsonAsync(body);
}

QCoro::Task<HttpResult> ApiClient::_post(QString path, Json body, QString requestId)
{
    QNetworkRequest post = request(path);
    if (!requestId.isEmpty())
        post.setRawHeader("Idempotency-Key", requestId.toLatin1());
    // Unlike the GET path this returns the raw result unchecked, so saveDraft can inspect a 409
    // before checkStatus runs.
    co_return co_await m_http.send("POST", post, jsonBytes(body), m_timeouts.postMs);
}

QCoro::Task<Json> ApiClient::_postJson(QString path, Json body, QString requestId)
{
    const HttpResult result = co_await _post(std::move(path), std::move(body), std::move(requestId));
    checkStatus(result);
    co_return requireObject(decodeJson(result));
}

QCoro::Task<Json> ApiClient::listOrEmpty(QString path)
{
    Json reply = co_await _getJson(path, m_timeouts.getMs);
    // An object or null reply becomes an empty array; bad status and bad JSON still throw.
    co_return reply.is_array() ? reply : Json::array();
}

QCoro::Task<Json> ApiClient::getStats()
{
    Json reply = co_await _getJson(QStringLiteral("/api/stats"), m_timeouts.getMs);
    co_return requireObject(std::move(reply));
}

QCoro::Task<Json> ApiClient::getDrafts() { co_return (co_await getDraftsListing()).value; }

QCoro::Task<Json> ApiClient::getDraftSummaries()
{
    return listOrEmpty(QStringLiteral("/api/drafts?fields=filename,title,status,tags,date,is_scored,has_media,media_count"));
}

QCoro::Task<ApiClient::Listing> ApiClient::getDraftsListing()
{
    const QByteArray body = co_await _getBody(QStringLiteral("/api/drafts"), m_timeouts.getMs);
    Json value = co_await decodeJsonAsync(body);
    Listing listing;
    // Value and text are set together only for an array; otherwise the Listing defaults stay, so
    // the two always agree.
    if (value.is_array()) {
        listing.value = std::move(value);
        listing.text = body;
    }
    co_return listing;
}

QCoro::Task<QByteArray> ApiClient::getDraftsText()
{
    const QByteArray body = co_await _getBody(QStringLiteral("/api/drafts"), m_timeouts.getMs);
    // Checked and dropped on the worker: building and freeing the whole tree is the costly part.
    QFuture<int> checking = QtConcurrent::run([copy = body] {
        const auto parsed = parseJson(copy);
        // Encoded as -1 invalid, 1 array, 0 other JSON; only the int comes back, so the parsed
        // tree is freed on the worker.
        return !parsed ? -1 : parsed->is_array() ? 1 : 0;
    });
    const int kind = co_await checking;
    if (kind < 0)
        throw ReplyFormatError("FormatException: the reply is not valid JSON");
    // The body goes out byte for byte as the server sent it, never written out again.
    co_return kind == 1 ? body : QByteArray("[]");
}

QCoro::Task<Json> ApiClient::getJobs() { return listOrEmpty(QStringLiteral("/api/jobs")); }

QCoro::Task<Json> ApiClient::getDraft(QString filename)
{
    // Every character outside the unreserved set is escaped, "/" included, so a filename stays one
    // path segment.
    Json reply = co_await _getJson(QStringLiteral("/api/drafts/") + QString::fromLatin1(QUrl::toPercentEncoding(filename)),
                                   m_timeouts.getMs);
    co_return requireObject(std::move(reply));
}

QCoro::Task<Json> ApiClient::search(QString query, QString kind, int limit)
{
    // Every character outside the unreserved set is escaped, so "&", "+" and "#" stay in the text.
    QString path = QStringLiteral("/api/search?q=") + QString::fromLatin1(QUrl::toPercentEncoding(query));
    if (!kind.isEmpty())
        path += QStringLiteral("&kind=") + QString::fromLatin1(QUrl::toPercentEncoding(kind));
    // The limit is sent as given, with no clamping here.
    path += QStringLiteral("&limit=") + QString::number(limit);
    Json reply = co_await _getJson(path, m_timeouts.getMs);
    co_return requireObject(std::move(reply));
}

QString ApiClient::newRequestId() { return generateUuid4(); }

QString ApiClient::contentVersion(const QString &content) { return sha256Hex(content.toUtf8()); }

QCoro::Task<Json> ApiClient::createDraft(QString title, QString tags, QString requestId)
{
    return _postJson(QStringLiteral("/api/drafts/new"), Json{{"title", sstr(title)}, {"tags", sstr(tags)}}, std::move(requestId));
}

QCoro::Task<Json> ApiClient::saveDraft(QString filename, QString content, QString baseHash)
{
    Json body{{"filename", sstr(filename)}, {"content", sstr(content)}};
    // Without baseHash no base_hash is sent, and a 409 falls through to checkStatus as a plain
    // ApiException.
    if (!baseHash.isEmpty())
        body["base_hash"] = sstr(baseHash);
    const HttpResult result = co_await _post(QStringLiteral("/api/drafts/save"), std::move(body), {});
    if (result.status == 409 && !baseHash.isEmpty()) {
        const std::optional<Json> reply = parseJson(result.bytes);
        // "current" may be null (a draft now gone), but the reply must still be an object holding
        // that key.
        if (!reply || !reply->is_object() || !reply->contains("current"))
            throw ReplyFormatError("The server refused the save as stale without its current draft");
        throw DraftChangedError(result.text(), reply->at("current"));
    }
    checkStatus(result);
    co_return requireObject(decodeJson(result));
}

QCoro::Task<Json> ApiClient::deleteDraft(QString filename)
{
    return _postJson(QStringLiteral("/api/drafts/delete"), Json{{"filename", sstr(filename)}});
}

QCoro::Task<Json> ApiClient::scoreDraft(QString filename, Json scores)
{
    Json body = Json::object();
    body["filename"] = sstr(filename);
    // Score keys are copied after "filename", so a "filename" key in scores replaces it; a
    // non-object `scores` adds nothing.
    if (scores.is_object())
        for (auto it = scores.begin(); it != scores.end(); ++it)
            body[it.key()] = it.value();
    return _postJson(QStringLiteral("/api/drafts/score"), body);
}

QCoro::Task<Json> ApiClient::ingest(QString url, QString idea, QString requestId)
{
    return _postJson(QStringLiteral("/api/media/ingest"), Json{{"url", sstr(url)}, {"idea", sstr(idea)}}, std::move(requestId));
}

QCoro::Task<Json> ApiClient::retryJob(qint64 id)
{
    return _postJson(QStringLiteral("/api/jobs/") + QString::number(id) + QStringLiteral("/retry"), Json::object());
}

QCoro::Task<Json> ApiClient::testConnection()
{
    // The ping bypasses checkStatus: any non-200, even 401, becomes a runtime_error naming the
    // status.
    const HttpResult ping = co_await m_http.send("GET", request(QStringLiteral("/api/ping")), {}, m_timeouts.checkMs);
    if (ping.status != 200)
        throw std::runtime_error("Server returned " + std::to_string(ping.status));
    // Announced even when already online, and before the token is tried, so a 401 from "/api/mode"
    // throws after `connected` was emitted.
    setOnline(true, true);
    Json reply = requireObject(decodeJson(ping));
    // The ping needs no token; this request does.
    co_await _getJson(QStringLiteral("/api/mode"), m_timeouts.checkMs);
    co_return reply;
}

void ApiClient::setOnline(bool online, bool announceAlways)
{
    // After dispose no status is emitted, including from pings that finish late.
    if (m_disposed)
        return;
    const bool changed = online != m_isOnline;
    m_isOnline = online;
    // For example true to true with announceAlways false emits nothing; the same with
    // announceAlways true emits `connected`.
    if (changed || announceAlways)
        emit statusChanged(online ? ConnectionStatus::connected : ConnectionStatus::disconnected);
}

QCoro::Task<void> ApiClient::_ping()
{
    // The client may be destroyed while the send is awaited; self then reads null and setOnline is
    // skipped.
    QPointer<ApiClient> self(this);
    bool online = false;
    try {
        const HttpResult result = co_await m_http.send("GET", request(QStringLiteral("/api/ping")), {}, m_timeouts.checkMs);
        online = result.status == 200;
    } catch (const std::exception &) {
        online = false;
    }
    if (self)
        setOnline(online, false);
}

void ApiClient::startConnectionMonitor()
{
    if (m_disposed)
        return;
    // Stopping, pinging at once and restarting means the first check does not wait a whole
    // interval, and a second call restarts the schedule.
    m_pingTimer.stop();
    _ping();
    m_pingTimer.start(m_monitorIntervalMs);
}

void ApiClient::stopConnectionMonitor() { m_pingTimer.stop(); }

ClientEventStream *ApiClient::eventStream()
{
    // The request is built now, so a later configure does not change this stream's URL or token.
    return new ClientEventStream(m_network, request(QStringLiteral("/api/events")));
}

void ApiClient::dispose()
{
    stopConnectionMonitor();
    // The flag is set before the abort, so pings failing because of it cannot emit a status.
    m_disposed = true;
    m_http.abortAll();
}

} // namespace murvel::client
