#pragma once
// A loopback HTTP server that answers every request with one configured reply and keeps what it
// was sent: method, path, headers and body. One request per connection.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace murvel::test {

class FakeAiServer : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit FakeAiServer(QObject *parent = nullptr);

    void setReply(int status, const QByteArray &body) { m_status = status; m_body = body; }
    QString base() const;
    const QList<Seen> &seen() const { return m_seen; }

private:
    void onConnection();

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body = "{}";
    QList<Seen> m_seen;
};

} // namespace murvel::test
