#pragma once
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

namespace murvel::client {

// A finished HTTP exchange: the status (never 0) and the body.
struct HttpResult
{
    int status = 0;
    QByteArray bytes;
    QByteArray contentType;
    // The body decoded with the charset of the Content-Type, UTF-8 by default; decoded when asked
    // for, as a listing of many megabytes is only ever parsed.
    QString text() const;
};

// Sends requests with a whole-request time-out and keeps track of the ones in flight, so they can
// all be aborted when their owner goes away. Redirects are not followed.
class HttpExchange
{
public:
    explicit HttpExchange(QNetworkAccessManager &network) : m_network(network) {}

    // Throws NetworkError when no HTTP reply arrives (refused, reset, time-out, aborted).
    QCoro::Task<HttpResult> send(QByteArray method, QNetworkRequest request, QByteArray body, int timeoutMs);
    // Aborts what is in flight; later requests fail at once.
    void abortAll();

private:
    QNetworkAccessManager &m_network;
    QSet<QNetworkReply *> m_inFlight;
    bool m_closed = false;
};

// The body decoded with the charset the Content-Type names (UTF-8 when none or unknown).
QString decodeBody(const QByteArray &bytes, const QByteArray &contentType);

} // namespace murvel::client
