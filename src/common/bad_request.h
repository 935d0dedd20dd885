#pragma once
// A request the client can mend (a body that is not an object, a member of the wrong type): the
// server answers it with 400 {"error": message} instead of a bare 500.
#include <QString>
#include <stdexcept>

namespace murvel {

class BadRequest : public std::invalid_argument
{
public:
    explicit BadRequest(const QString &message)
        : std::invalid_argument(message.toStdString())
    {
    }
};

// `Member "key" must be <what>`.
inline BadRequest wrongMemberType(const char *key, const char *what)
{
    return BadRequest(QStringLiteral("Member \"%1\" must be %2").arg(QLatin1String(key), QLatin1String(what)));
}

} // namespace murvel
