/*
 * Validates names taken from requests before they reach the file system. It checks single file
 * names and idea folder paths, and joins a plain file name to a directory, leaving containment to
 * containedPath. Every byte limit is measured on the UTF-8 encoding, so a name of 100 three-byte
 * characters counts as 300 bytes.
 */
#include "name_checks.h"

#include "common/path_guard.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {

namespace {
constexpr qsizetype kMaxNameBytes = 255;
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    return name.toUtf8().size() <= kMaxNameBytes;
}

bool segmentsFitFileSystem(const QString &relativePath)
{
    // Split keeps empty parts, so a leading, trailing or doubled "/" gives an empty segment. That
    // segment passes, because its size of 0 is within the limit; only length is judged here.
    for (const QStringView segment : QStringView(relativePath).split(u'/')) {
        if (segment.toUtf8().size() > kMaxNameBytes)
            return false;
    }
    return true;
}

bool isUsableIdeaName(const QString &idea)
{
    if (idea.toUtf8().size() > kMaxIdeaBytes || !segmentsFitFileSystem(idea))
        return false;
    const QString cleaned = QDir::cleanPath(idea);
    // Cleaning "a/.." yields ".", so that input is refused like "." itself.
    return !cleaned.isEmpty() && cleaned != QLatin1String(".");
}

std::optional<QString> plainFileIn(const QString &dir, const QString &name)
{
    if (!isPlainFileName(name))
        return std::nullopt;
    // A link planted in the directory must not lead a read or a write outside it.
    return containedPath(dir, name);
}

QString percentDecoded(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

} // namespace murvel
