/*
 * Turns the quality setting into the yt-dlp format selector and trims yt-dlp's standard error to
 * the lines worth quoting when a download fails.
 */
#include "ytdlp_messages.h"

#include "tools/process_runner.h"

#include <QStringList>

namespace murvel {

QString ytdlpFormat(const QString &quality)
{
    if (quality == QLatin1String("best"))
        return QStringLiteral("b");
    if (quality == QLatin1String("worst"))
        return QStringLiteral("w");
    return quality;
}

QString ytdlpFailureExcerpt(const QByteArray &standardError, int limit)
{
    QStringList errors;
    for (const QString &line : QString::fromUtf8(standardError).split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("ERROR:")))
            errors.append(line.trimmed());
    }
    if (errors.isEmpty())
        return stderrExcerpt(standardError, limit);
    // The last errors are the ones that ended the run.
    QString excerpt;
    // Walks the errors newest first, prepending each while the total stays within `limit`. With a
    // limit of 50 and last two errors of 30 and 25 characters, joining gives 56, so only the
    // 30-character line is returned. A final error longer than the limit is cut to it.
    for (qsizetype i = errors.size() - 1; i >= 0; --i) {
        const QString joined = excerpt.isEmpty() ? errors[i] : errors[i] + QLatin1Char('\n') + excerpt;
        if (joined.size() > limit)
            return excerpt.isEmpty() ? errors[i].left(limit) : excerpt;
        excerpt = joined;
    }
    return excerpt;
}

} // namespace murvel
