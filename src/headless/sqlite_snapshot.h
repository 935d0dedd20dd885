#pragma once
#include <QString>

namespace murvel::backup {

// True when the file starts with SQLite's header ("SQLite format 3").
bool isSqliteDatabase(const QString &path);

// True for the files SQLite keeps beside a database while it is open ("-wal", "-shm",
// "-journal"): they are part of the database, which a snapshot takes as a whole.
bool isSqliteSideFile(const QString &path);

// Copies a database that may be in use by another process into `destination` with SQLite's
// online backup, which reads one consistent state however busy the writers are; then checks the
// copy with PRAGMA integrity_check. Throws BackupError naming the database on failure.
void snapshotDatabase(const QString &source, const QString &destination);

// Nothing when PRAGMA integrity_check answers "ok", else its first complaint.
QString integrityProblem(const QString &path);

} // namespace murvel::backup
