#include "http_server.h"
#include "connection.h"

#include <QTcpSocket>

namespace murvel::http {

HttpServer::HttpServer(Handler handler, ServerLimits limits, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    m_server.close();
    const QSet<Connection *> connections = std::exchange(m_connections, {});
    for (Connection *connection : connections) {
        connection->disconnect(this);
        connection->shutdown();
        delete connection;
    }
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QString HttpServer::errorString() const
{
    return m_server.errorString();
}

quint16 HttpServer::serverPort() const
{
    return m_server.serverPort();
}

bool HttpServer::isListening() const
{
    return m_server.isListening();
}

void HttpServer::close()
{
    m_server.close();
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new Connection(socket, this);
        m_connections.insert(connection);
        connect(connection, &Connection::closed, this, [this, connection] {
            m_connections.remove(connection);
            connection->deleteLater();
        });
    }
}

} // namespace murvel::http
