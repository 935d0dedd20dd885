#include "connection.h"
#include "body_source.h"
#include "reply_encoder.h"
#include "request_target.h"
#include "socket_shutdown.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <climits>

namespace murvel::http {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kFileChunk = 64 * 1024;
constexpr qsizetype kOneWriteLimit = 64 * 1024;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

Connection *self(http_parser *parser)
{
    return static_cast<Connection *>(parser->data);
}

// Runs the handler for one request and hands the reply to the connection if it still exists.
// The handler is a copy, so whatever it captured lives as long as this task.
QCoro::Task<> runExchange(std::shared_ptr<Exchange> exchange, Handler handler)
{
    Response response;
    bool closeAfter = false;
    bool quiet = false;
    try {
        response = co_await handler(exchange->request);
    } catch (const BodyTooLarge &) {
        response = Response::error(413, QStringLiteral("Request body too large"));
        closeAfter = true;
    } catch (const BodyReadError &) {
        quiet = true;
    } catch (...) {
        response = Response::text(500, QByteArrayLiteral("Internal Server Error"));
    }
    Connection *connection = exchange->connection;
    if (!connection) {
        if (response.stream)
            response.stream->markCancelled();
        co_return;
    }
    if (quiet)
        connection->abandon();
    else
        connection->deliver(exchange, std::move(response), closeAfter);
}

} // namespace

const http_parser_settings Connection::kParserSettings = [] {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_message_begin = &Connection::onMessageBegin;
    s.on_url = &Connection::onUrl;
    s.on_header_field = &Connection::onHeaderField;
    s.on_header_value = &Connection::onHeaderValue;
    s.on_headers_complete = &Connection::onHeadersComplete;
    s.on_body = &Connection::onBody;
    s.on_message_complete = &Connection::onMessageComplete;
    return s;
}();

Connection::Connection(QTcpSocket *socket, HttpServer *server)
    : m_server(server)
    , m_limits(server->limits())
    , m_socket(socket)
{
    m_socket->setParent(this);
    // Qt stops reading from the kernel once this much is buffered, so a paused connection
    // pushes back on the client through TCP flow control.
    m_socket->setReadBufferSize(kReadChunk);
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Connection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::processInput);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
    // Over TLS the plain bytes leave Qt's buffer before their encrypted form leaves the socket.
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Connection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::teardown);
    connect(&m_sender, &FileSender::writable, this, &Connection::continueFile);
    updateTimer();
    scheduleInput();
}

Connection::~Connection()
{
    teardown();
}

void Connection::shutdown()
{
    teardown();
}

// ---- parser callbacks -------------------------------------------------------------------------

int Connection::onMessageBegin(http_parser *parser)
{
    Connection *c = self(parser);
    c->m_cur = std::make_shared<Exchange>();
    c->m_cur->connection = c;
    c->m_curDispatched = false;
    c->m_headerField.clear();
    c->m_headerValue.clear();
    c->m_lastWasValue = false;
    return 0;
}

int Connection::onUrl(http_parser *parser, const char *at, size_t length)
{
    self(parser)->m_cur->request.target.append(at, qsizetype(length));
    return 0;
}

int Connection::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    Connection *c = self(parser);
    if (c->m_lastWasValue)
        c->commitHeader();
    c->m_headerField.append(at, qsizetype(length));
    return 0;
}

int Connection::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    Connection *c = self(parser);
    c->m_headerValue.append(at, qsizetype(length));
    c->m_lastWasValue = true;
    return 0;
}

// Parsing pauses here so that the header size can be checked before the handler starts.
int Connection::onHeadersComplete(http_parser *parser)
{
    Connection *c = self(parser);
    if (!c->m_headerField.isEmpty())
        c->commitHeader();
    Exchange &ex = *c->m_cur;
    ex.request.method = http_method_str(http_method(parser->method));
    ex.request.http10 = parser->http_major == 1 && parser->http_minor == 0;
    ex.head = parser->method == HTTP_HEAD;
    ex.keepAlive = http_should_keep_alive(parser) != 0;
    c->m_headersComplete = true;
    http_parser_pause(parser, 1);
    return 0;
}

int Connection::onBody(http_parser *parser, const char *at, size_t length)
{
    Connection *c = self(parser);
    BodySource &body = *c->m_cur->request.bodySource;
    body.append(at, qsizetype(length));
    if (body.isDiscarding()) {
        if (!body.withinDiscardBudget()) {
            c->m_drainExceeded = true;
            http_parser_pause(parser, 1);
        }
    } else if (body.buffered() >= c->m_limits.maxBufferedBody) {
        http_parser_pause(parser, 1);
    }
    return 0;
}

// Parsing pauses after every request so that pipelining limits apply between requests.
int Connection::onMessageComplete(http_parser *parser)
{
    self(parser)->m_messageComplete = true;
    http_parser_pause(parser, 1);
    return 0;
}

void Connection::commitHeader()
{
    m_cur->request.headers.add(m_headerField, m_headerValue.trimmed());
    m_headerField.clear();
    m_headerValue.clear();
    m_lastWasValue = false;
}

// ---- reading ----------------------------------------------------------------------------------

void Connection::scheduleInput()
{
    if (m_inputScheduled || m_dead)
        return;
    m_inputScheduled = true;
    QMetaObject::invokeMethod(this, &Connection::processInput, Qt::QueuedConnection);
}

bool Connection::canParse() const
{
    if (m_stopInput)
        return false;
    if (!m_cur)
        return !m_noMoreRequests && qsizetype(m_queue.size()) <= m_limits.maxPipelined;
    if (!m_curDispatched)
        return true;
    const BodySource &body = *m_cur->request.bodySource;
    return body.isDiscarding() || body.buffered() < m_limits.maxBufferedBody;
}

void Connection::processInput()
{
    m_inputScheduled = false;
    if (m_dead)
        return;
    if (m_lingering || m_writer == Writer::Stream) {
        m_socket->readAll(); // nothing more is answered; reading notices when the client leaves
        return;
    }
    while (!m_dead && canParse()) {
        if (m_inPos >= m_in.size()) {
            m_in = m_socket->read(kReadChunk);
            m_inPos = 0;
            if (m_in.isEmpty())
                break;
        }
        const bool inHead = !m_cur || !m_curDispatched;
        qint64 available = m_in.size() - m_inPos;
        if (inHead) // one byte past the limit is enough to know it is exceeded
            available = std::min(available, m_limits.maxHeaderBytes - m_headBytes + 1);
        const size_t used = http_parser_execute(&m_parser, &kParserSettings, m_in.constData() + m_inPos,
                                                size_t(available));
        const http_errno error = HTTP_PARSER_ERRNO(&m_parser);
        if (error == HPE_PAUSED)
            http_parser_pause(&m_parser, 0);
        m_inPos += qsizetype(used);
        if (inHead)
            m_headBytes += qint64(used);
        else if (used > 0 && m_timerMode == TimerMode::Body)
            m_timer.start(); // the body is still moving

        if ((inHead && m_headBytes > m_limits.maxHeaderBytes) || error == HPE_HEADER_OVERFLOW) {
            reject(431, QByteArrayLiteral("Request Header Fields Too Large"));
            break;
        }
        if (error != HPE_OK && error != HPE_PAUSED) {
            if (inHead)
                reject(400, QByteArrayLiteral("Bad Request"));
            else
                teardown(); // a broken body: its handler sees BodyReadError
            break;
        }
        if (std::exchange(m_headersComplete, false)) {
            dispatch();
            if (m_dead)
                break;
        }
        if (std::exchange(m_messageComplete, false))
            finishMessage();
        if (std::exchange(m_drainExceeded, false))
            stopReading();
    }
    updateTimer();
}

void Connection::dispatch()
{
    const std::shared_ptr<Exchange> ex = m_cur;
    m_curDispatched = true;
    m_headBytes = 0;
    Request &request = ex->request;
    if (!applyRequestTarget(request)) {
        m_cur.reset();
        reject(400, QByteArrayLiteral("Bad Request"));
        return;
    }
    request.peerAddress = m_socket->peerAddress();
    const bool expectContinue = !request.http10
        && request.headers.value("Expect").trimmed().compare("100-continue", Qt::CaseInsensitive) == 0;
    const bool hasBody = (m_parser.flags & F_CHUNKED)
        || (m_parser.content_length > 0 && m_parser.content_length != ULLONG_MAX);
    request.bodySource = std::make_shared<BodySource>(hasBody, expectContinue);
    const std::weak_ptr<Exchange> weak = ex;
    connect(request.bodySource.get(), &BodySource::continueNeeded, this, [this, weak] {
        if (const auto exchange = weak.lock())
            sendContinue(exchange);
    });
    connect(request.bodySource.get(), &BodySource::drained, this, &Connection::scheduleInput);
    m_queue.push_back(ex);
    if (!ex->keepAlive)
        m_noMoreRequests = true;
    runExchange(ex, m_server->handler());
}

void Connection::finishMessage()
{
    if (m_cur && m_curDispatched)
        m_cur->request.bodySource->finish();
    m_cur.reset();
    m_curDispatched = false;
    m_headBytes = 0;
}

// A request that never reaches the handler: its reply goes out after the earlier ones, and the
// connection closes.
void Connection::reject(int status, const QByteArray &text)
{
    if (m_cur && !m_curDispatched)
        m_cur.reset();
    auto ex = std::make_shared<Exchange>();
    ex->connection = this;
    ex->keepAlive = false;
    ex->closeAfter = true;
    ex->response = Response::text(status, text);
    m_queue.push_back(ex);
    m_stopInput = true;
    writeNext();
}

// A reply is ready while part of its request body is still unread: skip a small remainder so the
// connection can carry on, or close after the reply.
void Connection::settleBody(Exchange &exchange)
{
    BodySource &body = *exchange.request.bodySource;
    if (body.isComplete() || body.hasFailed() || body.isDiscarding())
        return;
    const bool clientAwaitsContinue = body.expectsContinue() && !exchange.continueSent && body.received() == 0;
    const std::optional<qint64> length = exchange.request.contentLength();
    const qint64 remaining = length ? *length - body.received() : m_limits.drainLimit;
    if (clientAwaitsContinue || remaining > m_limits.drainLimit) {
        exchange.closeAfter = true;
        m_stopInput = true;
        return;
    }
    body.startDiscarding(m_limits.drainLimit);
    scheduleInput();
}

void Connection::sendContinue(const std::shared_ptr<Exchange> &exchange)
{
    if (m_dead || exchange->continueSent)
        return;
    // It must not land inside an earlier reply: it waits until this request is the one answered.
    if (m_queue.empty() || m_queue.front() != exchange || m_writer != Writer::Idle) {
        exchange->continuePending = true;
        return;
    }
    exchange->continueSent = true;
    exchange->continuePending = false;
    m_socket->write(kContinue, qint64(sizeof(kContinue) - 1));
}

void Connection::stopReading()
{
    m_stopInput = true;
    if (m_queue.empty() && !m_closing)
        closeAfterFlush();
}

// ---- writing ----------------------------------------------------------------------------------

void Connection::deliver(const std::shared_ptr<Exchange> &exchange, Response response, bool closeAfter)
{
    if (m_dead)
        return;
    exchange->response = std::move(response);
    if (closeAfter || exchange->response->headers.value("Connection").toLower().contains("close"))
        exchange->closeAfter = true;
    settleBody(*exchange);
    if (exchange->closeAfter)
        m_stopInput = true;
    writeNext();
    updateTimer();
}

void Connection::abandon()
{
    teardown();
}

void Connection::writeNext()
{
    while (!m_dead && !m_closing && m_writer == Writer::Idle && !m_queue.empty()) {
        const std::shared_ptr<Exchange> ex = m_queue.front();
        if (!ex->response) {
            if (ex->continuePending)
                sendContinue(ex);
            break;
        }
        startReply(ex);
        if (m_writer == Writer::Idle && !m_dead)
            finishReply();
    }
}

void Connection::startReply(const std::shared_ptr<Exchange> &ex)
{
    Response &response = *ex->response;
    m_replyFinal = ex->closeAfter || !ex->keepAlive || bool(response.stream)
        || (m_stopInput && m_queue.size() == 1);
    if (response.file && !openFile(*response.file))
        response = Response::text(500, QByteArrayLiteral("Internal Server Error"));

    ReplyContext context;
    context.head = ex->head;
    context.http10 = ex->request.http10;
    context.keepAlive = !m_replyFinal;
    context.compression = m_server->compressionEnabled();
    context.acceptEncoding = ex->request.headers.value("Accept-Encoding");
    EncodedReply encoded;
    try {
        encoded = encodeReply(response, context);
    } catch (const std::exception &) {
        response = Response::text(500, QByteArrayLiteral("Internal Server Error"));
        encoded = encodeReply(response, context);
    }
    // A small reply goes out in one write, so it leaves in one segment.
    if (encoded.sendsBody && !response.stream && !response.file && encoded.body.size() <= kOneWriteLimit) {
        m_socket->write(encoded.head + encoded.body);
        return;
    }
    m_socket->write(encoded.head);

    if (!encoded.sendsBody) {
        m_file.close();
        if (response.stream)
            response.stream->markCancelled();
        return;
    }
    if (response.stream) {
        m_writer = Writer::Stream;
        m_stream = response.stream;
        m_streamChunked = encoded.chunked;
        m_stopInput = true; // the connection is not reused after a stream
        connect(m_stream.get(), &EventStream::dataQueued, this, &Connection::onStreamActivity);
        connect(m_stream.get(), &EventStream::closeRequested, this, &Connection::onStreamActivity);
        pumpStream();
        return;
    }
    if (response.file) {
        m_writer = Writer::File;
        m_fileRemaining = response.file->length;
        // The kernel's file copy would bypass the encryption of a TLS socket.
        m_fileByKernel = m_fileRemaining > 0 && !qobject_cast<QSslSocket *>(m_socket);
        if (m_fileByKernel)
            m_sender.begin(m_socket->socketDescriptor(), m_file.handle(), response.file->offset, m_fileRemaining);
        pumpFile();
        return;
    }
    m_socket->write(encoded.body);
}

// The file is opened before the header block goes out, so a file that vanished or shrank
// becomes a 500 rather than a reply that promises more bytes than it has.
bool Connection::openFile(const FileBody &file)
{
    m_file.close();
    m_file.setFileName(file.path);
    if (file.offset < 0 || file.length < 0 || !m_file.open(QIODevice::ReadOnly)
        || m_file.size() < file.offset + file.length || !m_file.seek(file.offset)) {
        m_file.close();
        return false;
    }
    return true;
}

void Connection::finishReply()
{
    m_queue.pop_front();
    if (m_replyFinal || (m_stopInput && m_queue.empty())) {
        closeAfterFlush();
        return;
    }
    scheduleInput();
    updateTimer();
}

void Connection::pumpFile()
{
    if (m_fileByKernel)
        sendFileByKernel();
    else
        readFileIntoSocket();
    if (!m_dead && m_fileRemaining == 0) {
        m_file.close();
        m_fileByKernel = false;
        m_writer = Writer::Idle;
    }
}

// The header block leaves Qt's buffer first; from then on the kernel takes the bytes straight from
// the file, and Qt's buffer stays empty until the range is done.
void Connection::sendFileByKernel()
{
    if (m_socket->bytesToWrite() > 0)
        return; // bytesWritten brings us back
    const qint64 before = m_fileRemaining;
    const FileSender::Status status = m_sender.send();
    m_fileRemaining = m_sender.remaining();
    if (m_fileRemaining < before && m_timerMode == TimerMode::Write)
        m_timer.start(); // the client is still reading
    switch (status) {
    case FileSender::Status::Done:
    case FileSender::Status::Waiting:
        break;
    case FileSender::Status::Unsupported: // nothing went out: our own reads take over
        m_sender.reset();
        m_fileByKernel = false;
        readFileIntoSocket();
        break;
    case FileSender::Status::Failed: // a file that shrank or a client that left
        teardown();
        break;
    }
}

void Connection::readFileIntoSocket()
{
    while (m_fileRemaining > 0 && m_socket->bytesToWrite() < kFileChunk) {
        const QByteArray chunk = m_file.read(std::min(kFileChunk, m_fileRemaining));
        if (chunk.isEmpty()) { // the file shrank after the length was announced
            teardown();
            return;
        }
        m_socket->write(chunk);
        m_fileRemaining -= chunk.size();
    }
}

void Connection::continueFile()
{
    if (m_dead || m_writer != Writer::File)
        return;
    pumpFile();
    if (m_writer == Writer::Idle && !m_dead) {
        finishReply();
        writeNext();
    }
    updateTimer();
}

void Connection::pumpStream()
{
    const QByteArray data = m_stream->takePending();
    if (!data.isEmpty())
        m_socket->write(m_streamChunked ? chunkFrame(data) : data);
    if (m_stream->isOpen())
        return;
    // Closed by the server side: end the body; the connection closes after it.
    if (m_streamChunked)
        m_socket->write(kLastChunk, qint64(sizeof(kLastChunk) - 1));
    m_stream->disconnect(this);
    m_stream.reset();
    m_writer = Writer::Idle;
}

void Connection::onStreamActivity()
{
    if (m_dead || m_writer != Writer::Stream)
        return;
    pumpStream();
    if (m_writer == Writer::Idle)
        finishReply();
    updateTimer();
}

void Connection::onBytesWritten()
{
    if (m_dead)
        return;
    if (m_timerMode == TimerMode::Write)
        m_timer.start(); // the client is still reading
    continueFile();
    if (m_closing && !m_lingering && unsentBytes() == 0)
        startLinger();
    updateTimer();
}

// ---- closing ----------------------------------------------------------------------------------

void Connection::closeAfterFlush()
{
    m_stopInput = true;
    m_closing = true;
    updateTimer();
    if (unsentBytes() == 0)
        startLinger();
}

// Bytes still to go out, the encrypted ones of a TLS socket included.
qint64 Connection::unsentBytes() const
{
    const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

// After the last reply we stop sending but keep reading (and dropping) for a while: closing with
// unread input makes the kernel reset the connection, and the client could lose our reply.
void Connection::startLinger()
{
    if (m_dead || m_lingering)
        return;
    m_lingering = true;
    shutdownSending(m_socket);
    m_timerMode = TimerMode::Linger;
    m_timer.start(m_limits.closeLingerMs);
    m_socket->readAll();
}

void Connection::teardown()
{
    if (m_dead)
        return;
    m_dead = true;
    m_timer.stop();
    m_socket->disconnect(this);

    std::vector<std::shared_ptr<BodySource>> bodies;
    std::vector<std::shared_ptr<EventStream>> streams;
    const auto release = [&](const std::shared_ptr<Exchange> &ex) {
        ex->connection = nullptr;
        if (ex->request.bodySource)
            bodies.push_back(ex->request.bodySource);
        if (ex->response && ex->response->stream)
            streams.push_back(ex->response->stream);
    };
    for (const auto &ex : m_queue)
        release(ex);
    if (m_cur)
        release(m_cur);
    if (m_stream) {
        m_stream->disconnect(this);
        streams.push_back(m_stream);
    }
    m_queue.clear();
    m_cur.reset();
    m_stream.reset();
    m_sender.reset(); // its notifier must not outlive the descriptor
    m_fileByKernel = false;
    m_file.close();
    m_socket->abort();
    emit closed();

    // Last, because a handler may resume right here and run to its end.
    for (const auto &body : bodies)
        body->fail(QStringLiteral("The connection closed before the request body arrived"));
    for (const auto &stream : streams)
        stream->markCancelled();
}

// One timer guards whatever the connection is waiting for: a request to start (idle), its headers,
// its body, or a client to take what we write. Each wait has a limit; none is open-ended.
void Connection::updateTimer()
{
    if (m_dead || m_lingering)
        return;
    TimerMode want = TimerMode::None;
    if (m_closing || m_writer != Writer::Idle) {
        // A file reply in progress always waits for the client, wherever its bytes are queued.
        if (m_writer == Writer::File || m_socket->bytesToWrite() > 0)
            want = TimerMode::Write;
    } else if (!m_stopInput && ((m_cur && !m_curDispatched) || (!m_cur && m_headBytes > 0))) {
        want = TimerMode::Header;
    } else if (m_cur && m_curDispatched && canParse()) {
        want = TimerMode::Body;
    } else if (!m_stopInput && !m_cur && m_queue.empty()) {
        want = TimerMode::Idle;
    }
    if (want == m_timerMode)
        return;
    m_timerMode = want;
    switch (want) {
    case TimerMode::None:
    case TimerMode::Linger:
        m_timer.stop();
        break;
    case TimerMode::Header:
        m_timer.start(m_limits.headerTimeoutMs);
        break;
    case TimerMode::Idle:
    case TimerMode::Body:
    case TimerMode::Write:
        m_timer.start(m_limits.idleTimeoutMs);
        break;
    }
}

void Connection::onTimeout()
{
    const TimerMode mode = std::exchange(m_timerMode, TimerMode::None);
    switch (mode) {
    case TimerMode::Idle:
        closeAfterFlush();
        break;
    case TimerMode::Header:
        // A request that is too slow to arrive is dropped; earlier replies still go out.
        if (m_cur && !m_curDispatched)
            m_cur.reset();
        m_headBytes = 0;
        stopReading();
        break;
    case TimerMode::Body:
    case TimerMode::Write:
    case TimerMode::Linger:
        teardown();
        break;
    case TimerMode::None:
        break;
    }
}

} // namespace murvel::http
