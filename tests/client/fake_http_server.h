#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace murvel::test {

// One request as the fake saw it.
struct SeenRequest
{
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

// What the fake answers. `hold` keeps the connection open without an answer; `rawChunks` are
// written one by one after a head without Content-Length, then the connection closes.
struct FakeReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool hold = false;
    QList<QByteArray> rawChunks;
};

// A scriptable HTTP/1.1 server on 127.0.0.1 for the client's tests: records every request and
// answers through the handler (one request per connection).
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeReply(const SeenRequest &)>;

    explicit FakeHttpServer(Handler handler = {});
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<SeenRequest> &requests() const { return m_requests; }
    QList<QByteArray> targets() const;
    // How many requests went to a target beginning with `prefix`.
    int countStartingWith(const QByteArray &prefix) const;
    // Drops every open connection without an answer.
    void dropConnections();

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const FakeReply &reply);

    QTcpServer m_server;
    Handler m_handler;
    QList<SeenRequest> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace murvel::test
