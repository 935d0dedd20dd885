#include "copy_names.h"

#include <QCryptographicHash>

namespace murvel::sync {
namespace {

// Room for two more copies' tails (".conflict.", a device id of 36, ".", a time of 27) and an
// extension: a copy of a copy of a shortened name is never shortened again.
constexpr qsizetype kShortStemBytes = 80;
// An "extension" longer than this is part of an odd name, and is shortened with the stem.
constexpr qsizetype kExtensionMaxBytes = 16;

qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

QString copyTail(const QString &device, const QString &timestamp)
{
    QString stamp = timestamp;
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral(".conflict.") + device + QLatin1Char('.') + stamp;
}

} // namespace

QString shortCopyStem(const QString &stem)
{
    const QByteArray hash = QCryptographicHash::hash(stem.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return utf8Prefix(stem, kShortStemBytes) + QLatin1Char('~') + QString::fromLatin1(hash);
}

QString boundedCopyName(const QString &stem, const QString &tail, const QString &extension)
{
    const QString whole = stem + tail + extension;
    if (utf8Size(whole) <= kFileNameMaxBytes)
        return whole;
    QString kept = extension;
    QString front = stem;
    if (utf8Size(kept) > kExtensionMaxBytes) {
        front += kept;
        kept.clear();
    }
    const QString shortened = shortCopyStem(front) + tail;
    return utf8Prefix(shortened, kFileNameMaxBytes - utf8Size(kept)) + kept;
}

QString conflictCopyName(const QString &entityId, const QString &device, const QString &timestamp)
{
    const QLatin1String md(".md");
    const QString stem = entityId.endsWith(md) ? entityId.chopped(md.size()) : entityId;
    return boundedCopyName(stem, copyTail(device, timestamp), md);
}

NameParts splitExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return NameParts{fileName, QString()};
    return NameParts{fileName.left(dot), fileName.mid(dot)};
}

QString mediaConflictCopyName(const QString &relativePath, const QString &device, const QString &timestamp)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const NameParts name = splitExtension(relativePath.mid(slash + 1));
    return relativePath.left(slash + 1) + boundedCopyName(name.stem, copyTail(device, timestamp), name.extension);
}

} // namespace murvel::sync
