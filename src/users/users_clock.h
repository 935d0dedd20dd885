#pragma once
#include <QDateTime>
#include <QString>
#include <functional>

namespace murvel::users {

// "Now" for sessions, stored times and the login throttle; tests install their own.
using Clock = std::function<QDateTime()>;

inline Clock systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

// UTC in ISO 8601 with milliseconds and "Z" (2026-03-01T09:15:02.120Z), the form stored times take
// so that they also compare correctly as text.
inline QString isoUtc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace murvel::users
