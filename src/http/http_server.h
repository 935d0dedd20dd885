#pragma once
#include "router.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>

namespace murvel::http {

class Connection;

struct ServerLimits
{
    qint64 maxHeaderBytes = 16 * 1024;    // request line and headers; more answers 431
    int headerTimeoutMs = 30'000;         // from the first byte of a request to its last header
    int idleTimeoutMs = 75'000;           // keep-alive connection with no request in progress; also a
                                          // request body or a reply that stops moving for this long
    qint64 drainLimit = 64 * 1024;        // unread body a reply may skip before the connection closes
    int maxPipelined = 16;                // requests parsed ahead of the one being answered
    qint64 maxBufferedBody = 256 * 1024;  // unread body held before the connection stops reading
    int closeLingerMs = 2'000;            // after the last reply, input is read and dropped this long
};

// HTTP/1.1 server on QTcpServer: incremental parsing, keep-alive and pipelining answered in order,
// HEAD, streamed request bodies, file and event-stream replies, gzip for compressible replies.
// Every request goes to one handler (the application's middleware and router).
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(Handler handler, ServerLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Before listen: accept only TLS connections with this certificate and key (QSslServer).
    void useTls(const QSslConfiguration &configuration);
    bool usesTls() const { return m_tls; }

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    quint16 serverPort() const;
    bool isListening() const;

    void setCompressionEnabled(bool enabled) { m_compression = enabled; }
    bool compressionEnabled() const { return m_compression; }

    // Stops accepting; open connections finish on their own.
    void close();
    int connectionCount() const { return int(m_connections.size()); }

    const Handler &handler() const { return m_handler; }
    const ServerLimits &limits() const { return m_limits; }

private:
    void onNewConnection();

    Handler m_handler;
    ServerLimits m_limits;
    void watchServer();

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QSet<Connection *> m_connections;
    bool m_compression = true;
};

} // namespace murvel::http
