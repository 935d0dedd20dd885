/*
 * Derives file names that fit one name's byte limit and are free in their folder, trying
 * candidates in order until pathTaken says no.
 */
#include "file_names.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace murvel {

QString utf8Prefix(const QString &text, qsizetype maxBytes)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return text;
    qsizetype cut = std::max<qsizetype>(0, maxBytes);
    // A continuation byte (10xxxxxx) belongs to the character before it.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(bytes.left(cut));
}

bool pathTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString firstFreeName(const QString &dir, const QString &name, const std::function<QString(int)> &candidate)
{
    const QDir directory(dir);
    QString free = name;
    for (int n = 1; pathTaken(directory.filePath(free)); ++n)
        free = candidate(n);
    return free;
}

QString freeMoveName(const QString &dir, const QString &name)
{
    QString stem = name;
    stem.remove(QStringLiteral(".md"));
    return firstFreeName(dir, name, [&stem](int n) {
        // The tail is ASCII, so its length in characters is its byte count; if "notes.md" is taken
        // this gives "notes_1.md", then "notes_2.md".
        const QString tail = QLatin1Char('_') + QString::number(n) + QStringLiteral(".md");
        return utf8Prefix(stem, kFileNameMaxBytes - tail.size()) + tail;
    });
}

} // namespace murvel
