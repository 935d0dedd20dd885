#pragma once
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace murvel::sync {

// UTC in ISO 8601 with six fractional digits and "Z": 2026-03-01T09:15:02.120000Z. Every time
// this server writes has the same width, so two of them sort as text exactly as they sort as
// times (ledger and change-log queries compare them in SQL).
QString isoTimestamp(std::chrono::system_clock::time_point time);
QString isoTimestamp(const QDateTime &time);
QString nowIso();

// Microseconds since the epoch of an ISO 8601 time as peers write it: any number of fractional
// digits (older servers write three, and six only when the microseconds are not zero), "Z", an
// offset or no zone (UTC). Nothing when the text is not such a time.
std::optional<qint64> timestampMicros(const QString &text);
// Orders two recorded times as times; texts that are not times fall back to text order (and sort
// before times, so a readable time always wins over garbage).
int compareTimestamps(const QString &a, const QString &b);
// The same time in the fixed form above; text that is not a time comes back unchanged.
QString fixedWidthTimestamp(const QString &text);

} // namespace murvel::sync
