/*
 * Sends each request through a QNetworkAccessManager and awaits the reply with ReplyOutcome, which
 * resumes on finish or on destruction, whichever comes first. A single-shot timer aborts a reply
 * that runs over its limit. Replies are tracked in m_inFlight, so abortAll can abort them and
 * refuse later sends. A reply carrying an HTTP status becomes an HttpResult whose body is decoded
 * only when text() is called.
 */
#include "http_exchange.h"

#include "api_errors.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace murvel::client {

QString decodeBody(const QByteArray &bytes, const QByteArray &contentType)
{
    // Static, so it is compiled once. It captures the charset value up to a quote, semicolon or
    // space: `text/html; charset="ISO-8859-1"` gives ISO-8859-1.
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const auto match = charsetPattern.match(QString::fromLatin1(contentType));
    if (match.hasMatch()) {
        // An unknown charset name yields an invalid decoder, which falls through to UTF-8.
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

QString HttpResult::text() const { return decodeBody(bytes, contentType); }

namespace {
// Waits for a reply to finish, or to be destroyed along with its manager before it did. An aborted
// reply that had not started yet finishes only on a later loop turn; when its owner is destroyed
// first, a wait on `finished` alone would never resume and the coroutine frame would leak.
class ReplyOutcome
{
public:
    explicit ReplyOutcome(QNetworkReply *reply) : m_reply(reply) {}

    bool await_ready() const { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        struct Wait
        {
            bool resumed = false;
            QMetaObject::Connection finished, destroyed;
        };
        // Shared by both connections: whichever signal fires first resumes the coroutine, and the
        // other then returns at once. Both connections are dropped before resuming.
        auto wait = std::make_shared<Wait>();
        // Points into the awaiter, which lives in the suspended coroutine frame, so the flag is
        // written before await_resume reads it.
        bool *destroyedFlag = &m_destroyed;
        auto resume = [wait, waiting](bool destroyed, bool *flag) {
            if (wait->resumed)
                return;
            wait->resumed = true;
            QObject::disconnect(wait->finished);
            QObject::disconnect(wait->destroyed);
            *flag = destroyed;
            waiting.resume();
        };
        wait->finished = QObject::connect(m_reply, &QNetworkReply::finished,
                                          [resume, destroyedFlag] { resume(false, destroyedFlag); });
        wait->destroyed = QObject::connect(m_reply, &QObject::destroyed,
                                           [resume, destroyedFlag] { resume(true, destroyedFlag); });
    }
    // True when the reply was destroyed unfinished: neither it nor its owner may be touched.
    bool await_resume() const { return m_destroyed; }

private:
    QNetworkReply *m_reply;
    bool m_destroyed = false;
};
} // namespace

QCoro::Task<HttpResult> HttpExchange::send(QByteArray method, QNetworkRequest request, QByteArray body,
                                           int timeoutMs)
{
    if (m_closed)
        throw NetworkError("The connection to the server was closed");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The deleter schedules deleteLater instead of deleting, because the coroutine resumes from
    // inside the reply's own finished or destroyed emission.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_network.sendCustomRequest(request, method, body), [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *raw = reply.get();
    m_inFlight.insert(raw);

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // The reply is the timer's context object, so the lambda is dropped if the reply goes first.
    // timedOut lives in the coroutine frame alongside the timer.
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    // A timeout of zero or less leaves the request with no time limit.
    if (timeoutMs > 0)
        timer.start(timeoutMs);
    ReplyOutcome outcome(raw);
    const bool replyDestroyed = co_await outcome;
    if (replyDestroyed) {
        // The reply is already destroyed, so ownership is given up without running the deleter on
        // it.
        reply.release();
        throw NetworkError("The connection to the server was closed");
    }
    timer.stop();
    m_inFlight.remove(raw);

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Checked before the status, so a timed-out request reports its limit and URL instead of Qt's
    // abort text.
    if (timedOut)
        throw NetworkError("Request timed out after " + std::to_string(timeoutMs) + " ms: "
                           + request.url().toString().toStdString());
    if (!status.isValid())
        throw NetworkError(raw->errorString().toStdString());
    HttpResult result;
    result.status = status.toInt();
    result.bytes = raw->readAll();
    result.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return result;
}

void HttpExchange::abortAll()
{
    m_closed = true;
    // Iterates over a copy, because an abort can resume the awaiting coroutine, which removes its
    // reply from m_inFlight.
    const auto inFlight = m_inFlight;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
}

} // namespace murvel::client
