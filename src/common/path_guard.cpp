/*
 * Decides whether a path stays inside a base folder by resolving symbolic links on the part of
 * each path that exists, then comparing whole segments. containedPath joins the paths and first
 * checks them lexically, then hands both sides to isInsideDirectory for the link-resolved check.
 */
#include "path_guard.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {
namespace {

// Resolves links for the longest existing prefix of an absolute, cleaned path and keeps the
// not-yet-existing tail as it stands.
QString resolveExisting(const QString &cleanAbsolute)
{
    QString existing = cleanAbsolute;
    QString tail;
    // Peels trailing segments into tail until the rest exists; for /a/b/c with only /a present,
    // existing ends as /a and tail as b/c.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // A slash at 0 means one segment under the root is left; it moves to the tail and the root
        // is taken as existing.
        if (slash <= 0) {
            tail = existing.mid(1) + (tail.isEmpty() ? QString() : QLatin1Char('/') + tail);
            existing = QStringLiteral("/");
            break;
        }
        tail = existing.mid(slash + 1) + (tail.isEmpty() ? QString() : QLatin1Char('/') + tail);
        existing = existing.left(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    if (tail.isEmpty())
        return canonical;
    return QDir::cleanPath(canonical + QLatin1Char('/') + tail);
}

bool segmentInside(const QString &base, const QString &path)
{
    if (path == base)
        return true;
    // The added slash keeps /data from matching /database.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

bool isInsideDirectory(const QString &base, const QString &path)
{
    if (base.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    const QString b = resolveExisting(QDir::cleanPath(QDir(base).absolutePath()));
    const QString p = resolveExisting(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return segmentInside(b, p);
}

std::optional<QString> containedPath(const QString &base, const QString &relative)
{
    if (relative.contains(QChar(0)))
        return std::nullopt;
    const QString absBase = QDir::cleanPath(QDir(base).absolutePath());
    const QString joined = QDir::isAbsolutePath(relative)
        ? QDir::cleanPath(relative)
        : QDir::cleanPath(absBase + QLatin1Char('/') + relative);
    if (!segmentInside(absBase, joined) || !isInsideDirectory(absBase, joined))
        return std::nullopt;
    return joined;
}

} // namespace murvel
