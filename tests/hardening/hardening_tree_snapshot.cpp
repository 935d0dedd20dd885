/*
 * Records a folder tree as a map from each entry's path relative to the root to a one-line
 * description, and compares two such maps. take walks the tree with hidden and system entries
 * included, skips paths that start with any given prefix, and describes each entry with describe.
 * differencesTo then walks both maps and reports entries that are missing, added or described
 * differently.
 */
#include "hardening_tree_snapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace murvel::test {
namespace {

QString describe(const QFileInfo &info)
{
    // Links are tested first, so a link is described by its target and is never followed into a
    // folder or file.
    if (info.isSymLink())
        return QStringLiteral("link -> ") + info.symLinkTarget();
    if (info.isDir())
        return QStringLiteral("dir");
    QFile file(info.filePath());
    // An unreadable file gets a fixed text, which still differs from the description of a readable
    // version.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    // Size plus SHA-256 in hex: equal content gives an equal description, and any changed byte
    // almost surely changes it.
    return QStringLiteral("file %1 %2").arg(info.size()).arg(QString::fromLatin1(hash.result().toHex()));
}

} // namespace

TreeSnapshot TreeSnapshot::take(const QString &root, const QStringList &skipPrefixes)
{
    TreeSnapshot snapshot;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = base.relativeFilePath(it.filePath());
        // This is a plain text prefix, so a prefix "db" also skips "dbx" and everything below it.
        const bool skipped = std::any_of(skipPrefixes.begin(), skipPrefixes.end(),
                                         [&](const QString &prefix) { return relative.startsWith(prefix); });
        if (!skipped)
            snapshot.m_entries.insert(relative, describe(it.fileInfo()));
    }
    return snapshot;
}

QStringList TreeSnapshot::differencesTo(const TreeSnapshot &later) const
{
    QStringList lines;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!later.m_entries.contains(it.key()))
            lines << QStringLiteral("deleted ") + it.key();
        else if (later.m_entries.value(it.key()) != it.value())
            lines << QStringLiteral("changed ") + it.key();
    }
    // The second loop finds entries only the later snapshot has; changed entries were already
    // reported in the first loop.
    for (auto it = later.m_entries.begin(); it != later.m_entries.end(); ++it)
        if (!m_entries.contains(it.key()))
            lines << QStringLiteral("created ") + it.key();
    return lines;
}

} // namespace murvel::test
