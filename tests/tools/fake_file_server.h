#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for tests: fixed replies per path, byte ranges,
// redirects, a mode that ignores ranges. One request per connection.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace murvel::test {

class FakeFileServer : public QObject
{
    Q_OBJECT
public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QByteArray location;       // sent as "Location" when set
        bool honourRange = true;   // false: answers 200 with the whole body
    };
    struct Seen
    {
        QByteArray method;
        QByteArray path;
        QByteArray range; // the Range header, empty when absent
    };

    explicit FakeFileServer(QObject *parent = nullptr);

    void setRoute(const QByteArray &path, const Route &route) { m_routes.insert(path, route); }
    void setFile(const QByteArray &path, const QByteArray &body, const QByteArray &contentType = "application/octet-stream");
    QString url(const QByteArray &path) const;
    QString base() const;
    const QList<Seen> &seen() const { return m_seen; }

private:
    void onConnection();
    void answer(class QTcpSocket *socket, const QByteArray &head);

    QTcpServer m_server;
    QHash<QByteArray, Route> m_routes;
    QList<Seen> m_seen;
};

} // namespace murvel::test
