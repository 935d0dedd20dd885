#pragma once
#include "file_sender.h"
#include "http_server.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

#include <http_parser.h>

class QTcpSocket;

namespace murvel::http {

class EventStream;

// One request and its reply. Shared by the connection and the task that runs the handler, so the
// Request outlives a client that disconnects while its handler is still running.
struct Exchange
{
    Connection *connection = nullptr; // cleared when the connection goes away
    Request request;
    std::optional<Response> response;
    bool head = false;
    bool keepAlive = true;
    bool closeAfter = false;      // the connection closes once this reply is sent
    bool continuePending = false; // the handler asked for the body; "100 Continue" awaits its turn
    bool continueSent = false;
};

// One client connection: parses requests as bytes arrive, starts the handler for each as soon as
// its headers are complete, and writes the replies strictly in request order.
class Connection : public QObject
{
    Q_OBJECT
public:
    Connection(QTcpSocket *socket, HttpServer *server);
    ~Connection() override;

    // Drops the connection at once: running handlers see the body fail, event streams are cancelled.
    void shutdown();

    // Called when a handler has finished.
    void deliver(const std::shared_ptr<Exchange> &exchange, Response response, bool closeAfter);
    void abandon();

signals:
    void closed();

private:
    enum class Writer { Idle, File, Stream };
    enum class TimerMode { None, Idle, Header, Body, Write, Linger };

    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);
    static const http_parser_settings kParserSettings;

    // Reading side.
    void processInput();
    void scheduleInput();
    bool canParse() const;
    void commitHeader();
    void dispatch();
    void finishMessage();
    void reject(int status, const QByteArray &text);
    void settleBody(Exchange &exchange);
    void sendContinue(const std::shared_ptr<Exchange> &exchange);
    void stopReading();

    // Writing side.
    void writeNext();
    void startReply(const std::shared_ptr<Exchange> &exchange);
    bool openFile(const FileBody &file);
    void finishReply();
    void pumpFile();
    void readFileIntoSocket();
    void sendFileByKernel();
    void continueFile();
    void pumpStream();
    void onStreamActivity();
    void onBytesWritten();

    // Closing.
    void closeAfterFlush();
    void startLinger();
    qint64 unsentBytes() const;
    void teardown();
    void updateTimer();
    void onTimeout();

    HttpServer *m_server;
    ServerLimits m_limits;
    QTcpSocket *m_socket;
    http_parser m_parser;
    QByteArray m_in; // bytes read from the socket, parsed up to m_inPos
    qsizetype m_inPos = 0;
    qint64 m_headBytes = 0; // request line and headers of the request being read

    std::shared_ptr<Exchange> m_cur; // the request being parsed
    bool m_curDispatched = false;
    QByteArray m_headerField;
    QByteArray m_headerValue;
    bool m_lastWasValue = false;
    bool m_headersComplete = false;
    bool m_messageComplete = false;
    bool m_drainExceeded = false;

    std::deque<std::shared_ptr<Exchange>> m_queue; // in request order; the front is answered first
    Writer m_writer = Writer::Idle;
    bool m_replyFinal = false;
    QFile m_file;
    qint64 m_fileRemaining = 0;
    FileSender m_sender;
    bool m_fileByKernel = false; // this reply's file goes out through m_sender
    std::shared_ptr<EventStream> m_stream;
    bool m_streamChunked = false;

    bool m_inputScheduled = false;
    bool m_noMoreRequests = false; // the client asked to close after the current request
    bool m_stopInput = false;      // nothing more is parsed
    bool m_closing = false;        // the last reply is queued; close once it is flushed
    bool m_lingering = false;
    bool m_dead = false;
    QTimer m_timer;
    TimerMode m_timerMode = TimerMode::None;
};

} // namespace murvel::http
