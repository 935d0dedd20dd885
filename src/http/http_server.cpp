#include "http_server.h"
#include "connection.h"

#include <QSslServer>
#include <QTcpSocket>

namespace murvel::http {

HttpServer::HttpServer(Handler handler, ServerLimits limits, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
    , m_server(std::make_unique<QTcpServer>())
{
    watchServer();
}

// A TLS server queues a connection only once its handshake is done, after newConnection was
// already emitted: pendingConnectionAvailable tells about that one. Draining twice is harmless.
void HttpServer::watchServer()
{
    connect(m_server.get(), &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::onNewConnection);
}

void HttpServer::useTls(const QSslConfiguration &configuration)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    // A client that never finishes its handshake must not hold a socket for ever.
    server->setHandshakeTimeout(10'000);
    m_server = std::move(server);
    m_tls = true;
    watchServer();
}

HttpServer::~HttpServer()
{
    m_server->close();
    const QSet<Connection *> connections = std::exchange(m_connections, {});
    for (Connection *connection : connections) {
        connection->disconnect(this);
        connection->shutdown();
        delete connection;
    }
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QString HttpServer::errorString() const
{
    return m_server->errorString();
}

quint16 HttpServer::serverPort() const
{
    return m_server->serverPort();
}

bool HttpServer::isListening() const
{
    return m_server->isListening();
}

void HttpServer::close()
{
    m_server->close();
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Without it a reply's last segment waits for the client's delayed acknowledgement
        // (about 40 ms) on every kept-alive connection.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *connection = new Connection(socket, this);
        m_connections.insert(connection);
        connect(connection, &Connection::closed, this, [this, connection] {
            m_connections.remove(connection);
            connection->deleteLater();
        });
    }
}

} // namespace murvel::http
