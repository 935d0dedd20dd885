#pragma once
// Small helpers of the backup tests: files, app folders and hand-made archives.
#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace murvel::test {

void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Every file below `dir`, as paths relative to it, sorted.
QStringList filesBelow(const QString &dir);

// "ok" from PRAGMA integrity_check, else SQLite's complaint or error.
QString integrityCheck(const QString &databasePath);

// An entry of a hand-made archive: a file with `bytes`, or a symbolic link to `linkTarget`.
struct RawEntry
{
    QString path;
    QByteArray bytes;
    QString linkTarget;
};

// Writes a gzip-compressed tar with exactly these entries, in this order.
void writeRawArchive(const QString &file, const QList<RawEntry> &entries);

// The first entry of every backup, naming where its folders were.
QByteArray manifestBytes(const QString &dataDir = {}, int format = 1);

} // namespace murvel::test
