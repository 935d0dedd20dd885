#pragma once
#include "common/json.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace murvel::client {

// One connection to the server's event stream. Every "data: " line holding a JSON object becomes
// one event; other lines are ignored and bad data lines dropped. The connection starts at once and
// has no time-out; when the body ends nothing more is emitted, and a failure is reported once.
class ClientEventStream : public QObject
{
    Q_OBJECT

public:
    ClientEventStream(QNetworkAccessManager &network, QNetworkRequest request, QObject *parent = nullptr);
    ~ClientEventStream() override;

    // Stops reading and closes the connection; nothing is emitted afterwards.
    void cancel();
    bool isClosed() const { return m_closed; }

signals:
    void received(const murvel::Json &object);
    void failed(const QString &error);
    // The connection ended (body over, failure or cancel).
    void finished();

private:
    void readAvailable();
    void handleLine(const QByteArray &line);
    void onFinished();

    QPointer<QNetworkReply> m_reply;
    QByteArray m_pending;
    bool m_skipLineFeed = false; // the previous chunk ended with "\r"
    bool m_closed = false;
};

} // namespace murvel::client
