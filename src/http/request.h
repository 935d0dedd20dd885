#pragma once
#include "headers.h"

#include <QHash>
#include <QHostAddress>
#include <QIODevice>
#include <QString>
#include <QUrlQuery>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

namespace murvel::http {

class BodySource;

// The body is larger than the limit the handler asked for (announced or counted).
// Escaping a handler it becomes 413 {"error": "Request body too large"} and the connection closes.
class BodyTooLarge : public std::runtime_error
{
public:
    BodyTooLarge() : std::runtime_error("Request body too large") {}
};

// The body could not be read: the client went away or sent a malformed body.
class BodyReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr qint64 kDefaultBodyLimit = 10 * 1024 * 1024;

// One request as a handler sees it. The handler starts as soon as the headers are parsed; the
// body is read on demand, so a handler may answer before reading it.
class Request
{
public:
    QByteArray method;       // as sent, e.g. "GET"; HEAD requests keep "HEAD"
    QByteArray target;       // the raw request target
    QString path;            // without the leading "/" and the query, percent-encoding kept
    QUrlQuery query;         // the query string
    Headers headers;
    QHash<QString, QString> params; // route parameters, percent-encoding kept
    QHostAddress peerAddress;
    bool http10 = false;

    // A query parameter, fully percent-decoded; empty when absent.
    QString queryValue(const QString &name) const;
    bool hasQueryValue(const QString &name) const;

    // The Content-Length header when present and valid.
    std::optional<qint64> contentLength() const;
    bool isChunked() const;
    bool hasBody() const;

    // Reads the whole body. Throws BodyTooLarge as soon as it is known to exceed `limit`
    // (from Content-Length before any body byte is read, or by counting a chunked body),
    // BodyReadError when the client goes away. Answers "Expect: 100-continue" when first called.
    QCoro::Task<QByteArray> readBody(qint64 limit = kDefaultBodyLimit);

    // Streams the body into an open device chunk by chunk (memory stays flat), with the same
    // limit and errors as readBody. Returns the number of bytes written.
    QCoro::Task<qint64> readBodyInto(QIODevice *device, qint64 limit);

    // Set by the connection.
    std::shared_ptr<BodySource> bodySource;
};

} // namespace murvel::http
