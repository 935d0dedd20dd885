#include "http_exchange.h"

#include "api_errors.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace murvel::client {

QString decodeBody(const QByteArray &bytes, const QByteArray &contentType)
{
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const auto match = charsetPattern.match(QString::fromLatin1(contentType));
    if (match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

QCoro::Task<HttpResult> HttpExchange::send(QByteArray method, QNetworkRequest request, QByteArray body,
                                           int timeoutMs)
{
    if (m_closed)
        throw NetworkError("The connection to the server was closed");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_network.sendCustomRequest(request, method, body), [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *raw = reply.get();
    m_inFlight.insert(raw);

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    if (timeoutMs > 0)
        timer.start(timeoutMs);
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    timer.stop();
    m_inFlight.remove(raw);

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut)
        throw NetworkError("Request timed out after " + std::to_string(timeoutMs) + " ms: "
                           + request.url().toString().toStdString());
    if (!status.isValid())
        throw NetworkError(raw->errorString().toStdString());
    HttpResult result;
    result.status = status.toInt();
    result.bytes = raw->readAll();
    result.text = decodeBody(result.bytes, raw->header(QNetworkRequest::ContentTypeHeader).toByteArray());
    co_return result;
}

void HttpExchange::abortAll()
{
    m_closed = true;
    const auto inFlight = m_inFlight;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
}

} // namespace murvel::client
