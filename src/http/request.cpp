/*
 * Implements the Request helpers: query lookup with form-style decoding, Content-Length and
 * chunked checks on the headers, and body reading through the connection's BodySource. readBody
 * and readBodyInto share startBodyRead, which rejects an announced length over the limit before
 * asking for the body. They also share nextBodyChunk, which suspends on dataAvailable until data,
 * the end or a failure appears. Both count bytes, so a chunked body over the limit is caught as
 * well.
 */
#include "request.h"
#include "body_source.h"

#include <QUrl>

namespace murvel::http {

namespace {

// Form-style decoding: "+" is a blank, then percent-decoding, as browsers encode query strings.
QString decodeQueryPart(QString part)
{
    part.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
}

std::optional<QString> findQueryValue(const QUrlQuery &query, const QString &name)
{
    // Items are taken fully encoded and decoded here, so names and values get the same + and
    // percent handling; e.g. a%20b=c+d is found by the name "a b" and gives "c d".
    const auto items = query.queryItems(QUrl::FullyEncoded);
    for (const auto &item : items) {
        if (decodeQueryPart(item.first) == name)
            return decodeQueryPart(item.second);
    }
    return std::nullopt;
}

// Checks an announced length against the limit before any body byte is read (and before
// "100 Continue" invites the client to send it).
std::shared_ptr<BodySource> startBodyRead(const Request &request, qint64 limit)
{
    if (request.contentLength().value_or(0) > limit)
        throw BodyTooLarge();
    std::shared_ptr<BodySource> source = request.bodySource;
    if (!source)
        source = std::make_shared<BodySource>(false, false);
    source->requestBody();
    return source;
}

// The next piece of the body, or an empty array at its end.
QCoro::Task<QByteArray> nextBodyChunk(std::shared_ptr<BodySource> source)
{
    for (;;) {
        // Buffered data is taken before completion or failure is checked, so bytes that arrived
        // before the end or an error are still delivered.
        QByteArray chunk = source->take();
        if (!chunk.isEmpty())
            co_return chunk;
        if (source->isComplete())
            co_return QByteArray();
        if (source->hasFailed())
            throw BodyReadError(source->failure().toStdString());
        co_await source->dataAvailable();
    }
}

} // namespace

QString Request::queryValue(const QString &name) const
{
    return findQueryValue(query, name).value_or(QString());
}

bool Request::hasQueryValue(const QString &name) const
{
    return findQueryValue(query, name).has_value();
}

std::optional<qint64> Request::contentLength() const
{
    const QByteArray raw = headers.value("Content-Length").trimmed();
    if (raw.isEmpty())
        return std::nullopt;
    // Only digits are allowed, so signs, inner blanks or "1,2" give no length; toLongLong then
    // rejects values too large for qint64.
    for (char c : raw) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 length = raw.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return length;
}

bool Request::isChunked() const
{
    return headers.value("Transfer-Encoding").toLower().contains("chunked");
}

bool Request::hasBody() const
{
    return isChunked() || contentLength().value_or(0) > 0;
}

QCoro::Task<QByteArray> Request::readBody(qint64 limit)
{
    const std::shared_ptr<BodySource> source = startBodyRead(*this, limit);
    QByteArray body;
    for (;;) {
        const QByteArray chunk = co_await nextBodyChunk(source);
        if (chunk.isEmpty())
            co_return body;
        // The check runs before appending, so the body never grows past the limit; e.g. with limit
        // 10, 8 bytes held and a 4-byte chunk arriving, it throws.
        if (body.size() + chunk.size() > limit)
            throw BodyTooLarge();
        body += chunk;
    }
}

QCoro::Task<qint64> Request::readBodyInto(QIODevice *device, qint64 limit)
{
    const std::shared_ptr<BodySource> source = startBodyRead(*this, limit);
    qint64 written = 0;
    for (;;) {
        const QByteArray chunk = co_await nextBodyChunk(source);
        if (chunk.isEmpty())
            co_return written;
        if (written + chunk.size() > limit)
            throw BodyTooLarge();
        if (device->write(chunk) != chunk.size())
            throw std::runtime_error("Failed to write request body: " + device->errorString().toStdString());
        written += chunk.size();
    }
}

} // namespace murvel::http
