/*
 * A minimal HTTP server on a loopback port for tests: each connection gets its own buffer, filled
 * on readyRead until the headers and the announced body have arrived. Each complete request is
 * recorded in m_seen with its method, path, lowercased headers and body, then answered with
 * m_status and m_body as JSON before the connection is closed. base() gives the address to point a
 * client at; the port exists only once the constructor has listened.
 */
#include "fake_ai_server.h"

#include <QTcpSocket>

#include <memory>

namespace murvel::test {

FakeAiServer::FakeAiServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeAiServer::onConnection);
    // Port 0 lets the system choose a free port; failing to listen aborts the test run.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeAiServer cannot listen on 127.0.0.1");
}

QString FakeAiServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FakeAiServer::onConnection()
{
    // Drains every pending connection, as one signal can stand for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Shared so that all calls of this connection's lambda see one buffer across reads.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Seen seen;
            // Lines are split on LF and trimmed, which also drops the CR of each CRLF.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            seen.method = requestLine.value(0);
            seen.path = requestLine.value(1);
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                // A colon at 0 or no colon means no header name, so the line is skipped.
                if (colon > 0)
                    seen.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            // Without Content-Length the length is 0 and the request is complete once the headers
            // end.
            const qint64 length = seen.headers.value("content-length").toLongLong();
            // E.g. headers ending at 100 with a length of 50 need a buffer of at least 154 bytes,
            // the 4 counting the blank line.
            if (buffer->size() - end - 4 < length)
                return; // the body is still arriving
            seen.body = buffer->mid(end + 4, length);
            m_seen.append(seen);
            buffer->clear();
            // m_status and m_body are read when answering, so a test can change them between
            // requests.
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Reply\r\nContent-Type: application/json\r\n"
                          + "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
            socket->disconnectFromHost();
        });
    }
}

} // namespace murvel::test
