/*
 * Serves canned HTTP/1.1 replies on a loopback port so tests can exercise downloads without a
 * network. Each accepted socket gets its own buffer; readyRead gathers bytes until the blank line
 * ending the headers, then answer parses the request line and any Range header, records it in
 * m_seen and replies from the route registered for the path. Open-ended byte ranges turn a 200
 * into 206 or 416, and the connection is closed after one reply.
 */
#include "fake_file_server.h"

#include <QTcpSocket>

#include <memory>

namespace murvel::test {
namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
    }
}

} // namespace

FakeFileServer::FakeFileServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeFileServer::onConnection);
    // Port 0 lets the system pick a free port; base reads the chosen one back.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeFileServer cannot listen on 127.0.0.1");
}

void FakeFileServer::setFile(const QByteArray &path, const QByteArray &body, const QByteArray &contentType)
{
    Route route;
    route.body = body;
    route.contentType = contentType;
    setRoute(path, route);
}

QString FakeFileServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QString FakeFileServer::url(const QByteArray &path) const
{
    return base() + QString::fromUtf8(path);
}

void FakeFileServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Starts empty but not null; it becomes a null array once the headers are answered, so any
        // later readyRead on this socket does nothing.
        auto buffer = std::make_shared<QByteArray>("");
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            if (buffer->isNull())
                return; // already answered
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            *buffer = QByteArray();
            answer(socket, head);
        });
    }
}

void FakeFileServer::answer(QTcpSocket *socket, const QByteArray &head)
{
    // Lines are split on LF only; trimming the request line and each header name and value strips
    // the trailing CR, and the header name is matched case-insensitively.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Seen seen{requestLine.value(0), requestLine.value(1), {}};
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
            seen.range = line.mid(colon + 1).trimmed();
    }
    m_seen.append(seen);

    const auto found = m_routes.constFind(seen.path);
    // A path with no route gets a 404 with a short text body.
    Route route = found != m_routes.constEnd() ? *found : Route{404, "not found", "text/plain", {}, true};
    int status = route.status;
    QByteArray body = route.body;
    QByteArray extra;
    if (status == 200 && route.honourRange && seen.range.startsWith("bytes=") && seen.range.endsWith('-')) {
        const qint64 from = seen.range.mid(6).chopped(1).toLongLong();
        if (from >= body.size()) {
            status = 416;
            extra = "Content-Range: bytes */" + QByteArray::number(body.size()) + "\r\n";
            body.clear();
        } else {
            status = 206;
            extra = "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) + '/'
                + QByteArray::number(body.size()) + "\r\n";
            body = body.mid(from);
        }
    }
    if (!route.location.isEmpty())
        extra += "Location: " + route.location + "\r\n";
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n"
        + "Content-Type: " + route.contentType + "\r\n" + "Content-Length: " + QByteArray::number(body.size())
        + "\r\n" + "Accept-Ranges: bytes\r\n" + extra + "Connection: close\r\n\r\n";
    // A HEAD reply keeps the Content-Length of the body it leaves out.
    if (seen.method != "HEAD")
        reply += body;
    socket->write(reply);
    socket->disconnectFromHost();
}

} // namespace murvel::test
