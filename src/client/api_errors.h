#pragma once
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
