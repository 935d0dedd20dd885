#include "sqlite_snapshot.h"

#include "backup_archive.h"

#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <memory>

namespace murvel::backup {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// A writer holding the database during a step makes the copy start over; a few tries cover bursts.
constexpr int kAttempts = 50;

struct Closer
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

Connection open(const QString &path, int flags)
{
    sqlite3 *db = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    Connection connection(db);
    if (status != SQLITE_OK)
        throw BackupError(QStringLiteral("cannot open the database %1: %2")
                              .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(status))));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return connection;
}

// Read-write, though nothing is written (SQLite falls back to reading only where the file is
// write protected): a read-only connection to a database in WAL mode leaves its "-wal" and "-shm"
// files behind, where the last read-write one removes them.
Connection openForReading(const QString &path)
{
    return open(path, SQLITE_OPEN_READWRITE);
}

} // namespace

bool isSqliteDatabase(const QString &path)
{
    static const QByteArray header("SQLite format 3\0", 16);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(header.size()) == header;
}

bool isSqliteSideFile(const QString &path)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (path.endsWith(QLatin1String(suffix)))
            return isSqliteDatabase(path.chopped(int(qstrlen(suffix))));
    }
    return false;
}

void snapshotDatabase(const QString &source, const QString &destination)
{
    Connection from = openForReading(source);
    Connection to = open(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int status = SQLITE_BUSY;
    for (int attempt = 0; attempt < kAttempts && status != SQLITE_DONE; ++attempt) {
        sqlite3_backup *copy = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!copy)
            break;
        // All pages in one step: one read transaction, so the copy is one state of the database.
        status = sqlite3_backup_step(copy, -1);
        sqlite3_backup_finish(copy);
        if (status == SQLITE_BUSY || status == SQLITE_LOCKED)
            QThread::msleep(20);
        else if (status != SQLITE_DONE)
            break;
    }
    if (status != SQLITE_DONE)
        throw BackupError(QStringLiteral("cannot copy the database %1: %2")
                              .arg(source, QString::fromUtf8(sqlite3_errmsg(to.get()))));
    to.reset();
    const QString problem = integrityProblem(destination);
    if (!problem.isEmpty())
        throw BackupError(QStringLiteral("the database %1 is damaged (%2); repair it before backing up").arg(source, problem));
}

QString integrityProblem(const QString &path)
{
    Connection db = openForReading(path);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db.get()));
    QString answer;
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW)
        answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    else
        answer = QString::fromUtf8(sqlite3_errmsg(db.get()));
    sqlite3_finalize(statement);
    return answer == QLatin1String("ok") ? QString() : answer;
}

} // namespace murvel::backup
