/*
 * Runs a loopback HTTP/1.1 server for the client tests that parses each request by hand, records
 * it and answers through the handler. Each accepted socket gets its own byte buffer in m_buffers.
 * readFrom gathers bytes until the head and the Content-Length body have both arrived, then
 * appends a SeenRequest and calls answer, which writes the reply and closes the connection. A held
 * reply leaves the socket open until dropConnections aborts it or the peer goes away.
 */
#include "fake_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

namespace murvel::test {

FakeHttpServer::FakeHttpServer(Handler handler) : m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free port, and port() reads it back, so baseUrl only makes
    // sense once this listen has succeeded.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
}

QString FakeHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QList<QByteArray> FakeHttpServer::targets() const
{
    QList<QByteArray> out;
    for (const SeenRequest &r : m_requests)
        out << r.target;
    return out;
}

int FakeHttpServer::countStartingWith(const QByteArray &prefix) const
{
    return int(std::count_if(m_requests.begin(), m_requests.end(),
                             [&prefix](const SeenRequest &r) { return r.target.startsWith(prefix); }));
}

void FakeHttpServer::dropConnections()
{
    // The keys are copied first because abort can emit disconnected, whose handler removes the
    // socket from m_buffers while the loop is still running.
    const auto sockets = m_buffers.keys();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

void FakeHttpServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Until the blank line that ends the head has arrived, wait for more bytes; the head is parsed
    // again on each readyRead.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    SeenRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length counts as 0, so a GET without a body is complete as soon as its
    // head is.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - headEnd - 4 < length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.clear();
    m_requests << request;
    answer(socket, m_handler ? m_handler(request) : FakeReply{});
}

void FakeHttpServer::answer(QTcpSocket *socket, const FakeReply &reply)
{
    if (reply.hold)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType
                      + "\r\nConnection: close\r\n";
    if (!reply.rawChunks.isEmpty()) {
        socket->write(head + "\r\n");
        for (const QByteArray &chunk : reply.rawChunks) {
            socket->write(chunk);
            socket->flush();
        }
    } else {
        socket->write(head + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body);
    }
    socket->disconnectFromHost();
}

} // namespace murvel::test
