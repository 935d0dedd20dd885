#pragma once
#include "common/json.h"

#include <QString>

#include <stdexcept>

namespace murvel::client {

// A 401 from the server: the token is missing or wrong.
class UnauthorizedException : public std::runtime_error
{
public:
    UnauthorizedException() : std::runtime_error("Unauthorized — check your auth token") {}
};

// Any other status than 200 (and 401).
class ApiException : public std::runtime_error
{
public:
    ApiException(int statusCode, const QString &body)
        : std::runtime_error(("API error " + QString::number(statusCode) + QStringLiteral(": ") + body).toStdString()),
          m_statusCode(statusCode), m_body(body)
    {
    }
    int statusCode() const { return m_statusCode; }
    const QString &body() const { return m_body; }

private:
    int m_statusCode;
    QString m_body;
};

// 409 to a save made against an older version of the draft: nothing was written. `current` is
// the server's draft record now (with "content" and "content_hash"), null when it is gone.
class DraftChangedError : public ApiException
{
public:
    DraftChangedError(const QString &body, Json current) : ApiException(409, body), m_current(std::move(current)) {}
    const Json &current() const { return m_current; }
    // The server's text now; empty when the draft is gone.
    QString currentContent() const
    {
        return m_current.is_object() ? jsonString(m_current, "content") : QString();
    }
    bool draftGone() const { return !m_current.is_object(); }

private:
    Json m_current;
};

// The request never got an HTTP reply: refused, reset, timed out, cancelled.
class NetworkError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The reply is not the JSON the caller relies on.
class ReplyFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace murvel::client
