/*
 * A small blocking HTTP/1.1 client for tests, built on one QTcpSocket. request() writes a raw
 * request, then readReply() runs a local event loop through waitUntil(), which gathers incoming
 * bytes into m_buffer and offers them to parseReply() until a whole reply sits at the front. A
 * parsed reply is removed from the buffer and any following bytes stay for the next read. The
 * connection is kept between requests until the server sends "Connection: close" or drops it. A
 * GET or HEAD on a reused connection that gets no reply and no bytes is sent once more on a new
 * socket.
 */
#include "test_http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace murvel::test {

namespace {

// Incomplete means more bytes are needed; Broken means a chunk-size line is not hexadecimal.
enum class ParseState { Incomplete, Done, Broken };

// Returns the first header whose name matches, ignoring case; a missing header and an empty value
// both give an empty array, which is why hasHeader exists.
QByteArray headerIn(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// Decodes a chunked body starting at `pos`; on success `pos` ends after the trailer block.
ParseState parseChunked(const QByteArray &buf, qsizetype &pos, QByteArray &body)
{
    for (;;) {
        const qsizetype lineEnd = buf.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return ParseState::Incomplete;
        // Any chunk extension after ';' is dropped and the size is read as hex, so "1a;x=y" gives
        // 26.
        QByteArray sizeText = buf.mid(pos, lineEnd - pos);
        const qsizetype semicolon = sizeText.indexOf(';');
        if (semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok)
            return ParseState::Broken;
        pos = lineEnd + 2;
        // A zero-size chunk ends the body; the trailer lines after it are skipped, not kept.
        if (size == 0) {
            for (;;) { // trailers up to an empty line
                const qsizetype end = buf.indexOf("\r\n", pos);
                if (end < 0)
                    return ParseState::Incomplete;
                const bool empty = end == pos;
                pos = end + 2;
                if (empty)
                    return ParseState::Done;
            }
        }
        // The chunk data and the CRLF after it must both be present; the two CRLF bytes are
        // skipped without being checked.
        if (buf.size() < pos + size + 2)
            return ParseState::Incomplete;
        body += buf.mid(pos, size);
        pos += size + 2;
    }
}

// One reply from the front of `buf`, removed from it when whole.
std::optional<HttpReply> parseReply(QByteArray &buf, bool forHead, bool eof)
{
    const qsizetype headEnd = buf.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    // Lines are split on '\n' and trimmed, which also removes the '\r'.
    const QList<QByteArray> lines = buf.left(headEnd).split('\n');
    const QList<QByteArray> statusParts = lines.first().trimmed().split(' ');
    // The first line must look like "HTTP/1.1 200 OK"; anything else leaves the buffer as it is.
    if (statusParts.size() < 2 || !statusParts[0].startsWith("HTTP/"))
        return std::nullopt;
    HttpReply reply;
    reply.status = statusParts[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    qsizetype pos = headEnd + 4;
    // Replies to HEAD, 1xx replies, 204 and 304 have no body, so parsing stops at the blank line.
    const bool noBody = forHead || reply.status < 200 || reply.status == 204 || reply.status == 304;
    const QByteArray length = headerIn(reply.headers, "Content-Length");
    if (noBody) {
        // nothing follows the header block
    } else if (headerIn(reply.headers, "Transfer-Encoding").toLower().contains("chunked")) {
        // Broken and Incomplete are both treated as not yet whole, so readReply keeps waiting
        // until timeout or disconnect.
        if (parseChunked(buf, pos, reply.body) != ParseState::Done)
            return std::nullopt;
    } else if (!length.isEmpty()) {
        const qsizetype size = length.toLongLong();
        if (buf.size() < pos + size)
            return std::nullopt;
        reply.body = buf.mid(pos, size);
        pos += size;
    } else {
        // Without length or chunking the body runs until the connection closes, so it is taken
        // only once the socket is gone.
        if (!eof)
            return std::nullopt;
        reply.body = buf.mid(pos);
        pos = buf.size();
    }
    // Only the consumed bytes are removed; anything after them, such as the final reply behind a
    // 100 Continue, stays for the next call.
    buf.remove(0, pos);
    return reply;
}

} // namespace

QByteArray HttpReply::header(QByteArrayView name) const
{
    return headerIn(headers, name);
}

bool HttpReply::hasHeader(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Json HttpReply::json() const
{
    // A body that is not JSON gives a discarded value instead of throwing.
    return parseJson(body).value_or(Json(Json::value_t::discarded));
}

TestHttpClient::TestHttpClient(quint16 port, const QString &host)
    : m_port(port)
    , m_host(host)
{
}

TestHttpClient::~TestHttpClient() = default;
TestHttpClient::TestHttpClient(TestHttpClient &&) noexcept = default;
TestHttpClient &TestHttpClient::operator=(TestHttpClient &&) noexcept = default;

void TestHttpClient::absorb()
{
    if (m_socket)
        m_buffer += m_socket->readAll();
}

// The predicate is checked before any event loop runs. The loop then re-checks on every socket
// signal and quits when it holds or the timer fires.
bool TestHttpClient::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    absorb();
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [&] {
        absorb();
        if (done())
            loop.quit();
    };
    if (m_socket) {
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, &loop, check);
        QObject::connect(m_socket.get(), &QTcpSocket::connected, &loop, check);
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, &loop, check);
        QObject::connect(m_socket.get(), &QTcpSocket::bytesWritten, &loop, check);
        QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, &loop, check);
    }
    timer.start(timeoutMs);
    loop.exec();
    absorb();
    return done();
}

bool TestHttpClient::connectToServer(int timeoutMs)
{
    // A new socket also clears bytes left over from the previous connection.
    m_socket = std::make_unique<QTcpSocket>();
    m_buffer.clear();
    m_socket->connectToHost(m_host, m_port);
    QTcpSocket *socket = m_socket.get();
    bool failed = false;
    // The lambda captures the local flag; removing every connection from the socket to itself as
    // receiver disconnects it before the flag goes out of scope.
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [&failed] { failed = true; });
    const bool ok = waitUntil([&] { return failed || socket->state() == QAbstractSocket::ConnectedState; },
                              timeoutMs);
    socket->disconnect(socket);
    return ok && !failed;
}

bool TestHttpClient::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TestHttpClient::close()
{
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
    m_buffer.clear();
}

qint64 TestHttpClient::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void TestHttpClient::sendRaw(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

bool TestHttpClient::sendInPieces(const QByteArray &bytes, int pieceSize)
{
    // A piece size of zero or less sends everything in one write.
    const qsizetype step = pieceSize > 0 ? pieceSize : bytes.size();
    for (qsizetype pos = 0; pos < bytes.size(); pos += step) {
        sendRaw(bytes.mid(pos, step));
        // Each piece is flushed from the socket before the next is written.
        if (!waitForBytesWritten())
            return false;
    }
    return true;
}

bool TestHttpClient::waitForBytesWritten(int timeoutMs)
{
    // The wait ends on a flush or a disconnect; true only if still connected.
    return waitUntil([this] { return !isConnected() || m_socket->bytesToWrite() == 0; }, timeoutMs)
        && isConnected();
}

std::optional<HttpReply> TestHttpClient::readReply(int timeoutMs, bool forHead)
{
    std::optional<HttpReply> reply;
    waitUntil(
        [&] {
            // Parsing is tried only until it succeeds. A lost connection is passed as end of input
            // so a close-delimited body can complete.
            if (!reply)
                reply = parseReply(m_buffer, forHead, !isConnected());
            return reply.has_value() || !isConnected();
        },
        timeoutMs);
    return reply;
}

bool TestHttpClient::waitForDisconnected(int timeoutMs)
{
    return waitUntil([this] { return !isConnected(); }, timeoutMs);
}

QByteArray TestHttpClient::readAvailable(int waitMs)
{
    // The predicate is never true, so this always waits the full waitMs and returns all bytes
    // gathered.
    waitUntil([] { return false; }, waitMs);
    return std::exchange(m_buffer, QByteArray());
}

HttpReply TestHttpClient::request(const QByteArray &method, const QByteArray &target, const HeaderList &headers,
                                  const QByteArray &body, int timeoutMs)
{
    QCoreApplication::processEvents(); // notice a connection the server has closed meanwhile
    const bool reused = isConnected();
    if (!reused && !connectToServer())
        return {};
    // The Host header carries the configured host and port.
    QByteArray raw = method + ' ' + target + " HTTP/1.1\r\nHost: " + m_host.toUtf8() + ':'
        + QByteArray::number(m_port) + "\r\n";
    bool framed = false;
    for (const auto &h : headers) {
        raw += h.first + ": " + h.second + "\r\n";
        framed = framed || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0
            || h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    }
    // Content-Length is added unless the caller already framed the body; POST and PUT get
    // "Content-Length: 0" even when empty.
    if (!framed && (!body.isEmpty() || method == "POST" || method == "PUT"))
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "\r\n" + body;
    sendRaw(raw);
    std::optional<HttpReply> reply;
    do {
        reply = readReply(timeoutMs, method == "HEAD");
    } while (reply && reply->status >= 100 && reply->status < 200);
    if (!reply) {
        // A kept-alive connection the server closed for idleness just as the request went out:
        // an idempotent request is sent once more on a new connection, as browsers do.
        const bool idempotent = method == "GET" || method == "HEAD";
        // A retry happens only for a GET or HEAD on a reused connection that is now closed and
        // produced no bytes at all.
        if (!reused || !idempotent || isConnected() || !m_buffer.isEmpty())
            return {};
        m_socket.reset();
        return request(method, target, headers, body, timeoutMs);
    }
    // After "Connection: close" the socket is dropped, so the next request opens a new one.
    if (reply->header("Connection").toLower() == "close")
        m_socket.reset();
    return *reply;
}

HttpReply TestHttpClient::get(const QByteArray &target, const HeaderList &headers)
{
    return request("GET", target, headers);
}

HttpReply TestHttpClient::postJson(const QByteArray &target, const Json &body, const HeaderList &headers)
{
    HeaderList all = headers;
    all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return request("POST", target, all, jsonBytes(body));
}

} // namespace murvel::test
