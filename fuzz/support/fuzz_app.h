#pragma once
#include <QByteArray>
#include <QString>

namespace murvel::fuzz {

// The one QCoreApplication of a fuzz process (the HTTP layer and timers need an event loop).
void ensureApp();

// A folder that lives as long as the process; removed at exit.
QString scratchDir();

// Stand-ins in `<appDir>/tools` for every external tool, failing at once: fuzzed URLs and files
// must never reach the real yt-dlp (no network) or ffmpeg.
void installFailingTools(const QString &appDir);

// The first line of a fuzz input (without its newline) and everything after it.
struct Split
{
    QByteArray head;
    QByteArray rest;
};
Split splitFirstLine(const QByteArray &data);

} // namespace murvel::fuzz
