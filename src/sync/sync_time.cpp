/*
 * Formats times as fixed-width UTC ISO 8601 text with six fractional digits, and parses peers'
 * looser forms into microseconds since the epoch. Comparison and normalisation both go through
 * that microsecond count.
 */
#include "sync_time.h"

#include <QRegularExpression>

namespace murvel::sync {
namespace {

using namespace std::chrono;

// QDateTime prints only milliseconds, so the remaining 0..999 microseconds are appended as three
// zero-padded digits: micros 5 turns ".120" into ".120005".
QString withMicrosAndZone(const QDateTime &utcMillis, qint64 micros)
{
    return utcMillis.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

} // namespace

QString isoTimestamp(system_clock::time_point time)
{
    // floor, not duration_cast, so that times before 1970 still split into valid parts.
    const auto micros = floor<microseconds>(time.time_since_epoch());
    // For a time of -1 µs, micros is -1 and millis floors to -1 ms, so the remainder micros -
    // millis is 999, inside 0..999.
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
    return isoTimestamp(system_clock::now());
}

std::optional<qint64> timestampMicros(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)(?:\\.(\\d+))?(Z|([+-])(\\d\\d):?(\\d\\d))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime seconds = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (!seconds.isValid())
        return std::nullopt;
    seconds.setTimeSpec(Qt::UTC);
    qint64 micros = seconds.toSecsSinceEpoch() * 1'000'000;
    // Fraction digits past six are cut and shorter fractions are padded on the right: ".12" gives
    // 120000 µs. A missing fraction pads to "000000", which is 0.
    micros += match.captured(2).left(6).leftJustified(6, QLatin1Char('0')).toLongLong();
    if (!match.captured(4).isEmpty()) {
        const qint64 offset = (match.captured(5).toLongLong() * 60 + match.captured(6).toLongLong()) * 60'000'000;
        // A zone east of UTC is ahead of it, so its offset is subtracted: 10:00+02:00 is 08:00
        // UTC. Capture 4 is empty for "Z" or no zone.
        micros += match.captured(4) == QLatin1String("+") ? -offset : offset;
    }
    return micros;
}

int compareTimestamps(const QString &a, const QString &b)
{
    const auto left = timestampMicros(a);
    const auto right = timestampMicros(b);
    if (left && right)
        return *left < *right ? -1 : (*left > *right ? 1 : 0);
    // Exactly one side parsed, and that side counts as the greater.
    if (left || right)
        return left ? 1 : -1;
    return a.compare(b);
}

QString fixedWidthTimestamp(const QString &text)
{
    const auto micros = timestampMicros(text);
    return micros ? isoTimestamp(system_clock::time_point(microseconds(*micros))) : text;
}

} // namespace murvel::sync
