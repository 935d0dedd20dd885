#pragma once
#include <QDateTime>
#include <QString>

#include <chrono>

namespace murvel::sync {

// UTC in ISO 8601 with milliseconds, microseconds only when not zero, and "Z":
// 2026-03-01T09:15:02.120Z or 2026-03-01T09:15:02.120045Z. The sync subsystem compares these
// texts as plain strings, so this exact form matters.
QString isoTimestamp(std::chrono::system_clock::time_point time);
QString isoTimestamp(const QDateTime &time);
QString nowIso();

} // namespace murvel::sync
