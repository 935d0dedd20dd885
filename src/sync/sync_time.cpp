#include "sync_time.h"

namespace murvel::sync {
namespace {

QString withMicrosAndZone(const QDateTime &utcMillis, qint64 micros)
{
    QString text = utcMillis.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

} // namespace

QString isoTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor, not duration_cast, so that times before 1970 still split into valid parts.
    const auto micros = floor<microseconds>(time.time_since_epoch());
    const auto millis = floor<milliseconds>(micros);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(millis.count(), Qt::UTC);
    return withMicrosAndZone(utc, (micros - millis).count());
}

QString isoTimestamp(const QDateTime &time)
{
    return withMicrosAndZone(time.toUTC(), 0);
}

QString nowIso()
{
    return isoTimestamp(std::chrono::system_clock::now());
}

} // namespace murvel::sync
