#include "sync_ledger.h"

#include "common/secrets.h"
#include "common/sql_rows.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <QSysInfo>

#include <stdexcept>

namespace murvel::sync {
namespace {

// Created in this order each time the ledger opens.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS device ("
    " device_id TEXT PRIMARY KEY,"
    " device_name TEXT NOT NULL,"
    " platform TEXT NOT NULL,"
    " created_at TEXT DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS changes ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device_id TEXT NOT NULL,"
    " timestamp TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " data_hash TEXT,"
    " metadata TEXT,"
    " synced_to TEXT DEFAULT '{}')",

    "CREATE TABLE IF NOT EXISTS peers ("
    " device_id TEXT PRIMARY KEY,"
    " device_name TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " port INTEGER NOT NULL DEFAULT 8004,"
    " auth_token TEXT NOT NULL,"
    " last_sync TEXT,"
    " is_parent INTEGER DEFAULT 0,"
    " status TEXT DEFAULT 'paired')",

    "CREATE INDEX IF NOT EXISTS idx_changes_timestamp ON changes (timestamp)",
    // A draft's newest change is looked up on every save; without it each lookup reads the log.
    "CREATE INDEX IF NOT EXISTS idx_changes_entity ON changes (entity_type, entity_id)",

    "CREATE TABLE IF NOT EXISTS sync_ledger ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device_id TEXT NOT NULL,"
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " timestamp TEXT NOT NULL,"
    " checksum TEXT,"
    " size_bytes INTEGER,"
    " metadata TEXT,"
    " synced_to TEXT DEFAULT '{}')",

    "CREATE INDEX IF NOT EXISTS idx_sync_ledger_entity ON sync_ledger (entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_sync_ledger_device ON sync_ledger (device_id)",

    "CREATE TABLE IF NOT EXISTS sync_conflicts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " local_seq INTEGER,"
    " remote_seq INTEGER,"
    " local_device TEXT NOT NULL,"
    " remote_device TEXT NOT NULL,"
    " local_timestamp TEXT NOT NULL,"
    " remote_timestamp TEXT NOT NULL,"
    " local_checksum TEXT,"
    " remote_checksum TEXT,"
    " resolution TEXT DEFAULT 'unresolved',"
    " resolved_at TEXT,"
    " conflict_file TEXT,"
    " created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS offline_drafts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " entity_type TEXT NOT NULL DEFAULT 'draft',"
    " entity_id TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " content TEXT,"
    " metadata TEXT DEFAULT '{}',"
    " created_at TEXT NOT NULL,"
    " flushed INTEGER NOT NULL DEFAULT 0)",

    "CREATE INDEX IF NOT EXISTS idx_offline_drafts_flushed ON offline_drafts (flushed)",

    // Origin changes already taken in, so one reaching us by several routes is applied once.
    "CREATE TABLE IF NOT EXISTS sync_origins ("
    " device_id TEXT NOT NULL,"
    " origin_seq INTEGER NOT NULL,"
    " PRIMARY KEY (device_id, origin_seq))",

    // Per peer, the seq up to which every entry is marked as held: unsynced reads start there.
    // Per library file, what this server last saw on disk: its size, modification time and
    // version. A start compares the folder with it and hashes only the files that moved.
    "CREATE TABLE IF NOT EXISTS disk_files ("
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ms INTEGER NOT NULL,"
    " version TEXT NOT NULL,"
    " PRIMARY KEY (entity_type, entity_id))",

    "CREATE TABLE IF NOT EXISTS sync_push_cursors ("
    " device_id TEXT PRIMARY KEY,"
    " seq INTEGER NOT NULL)",
};

} // namespace

QString buildDeviceName(const QString &hostName, const QString &platform)
{
    QString name = hostName.isEmpty() ? QStringLiteral("unknown") : hostName;
    const QLatin1String localSuffix(".local");
    if (name.endsWith(localSuffix))
        name.chop(localSuffix.size());
    return name + QLatin1Char('-') + platform;
}

QString platformWord()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

SyncLedger::SyncLedger(const QString &path, bool flushCommits)
    : _path(path),
      _db(std::make_unique<SQLite::Database>(path.toStdString(),
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE))
{
    _db->exec("PRAGMA journal_mode=WAL");
    _db->exec("PRAGMA foreign_keys=ON");
    if (!flushCommits)
        _db->exec("PRAGMA synchronous=OFF");
    _createTables();
    _ensureDeviceIdentity();
}

SyncLedger::~SyncLedger() = default;

void SyncLedger::inOneTransaction(const std::function<void()> &work)
{
    // Inside an open transaction the work becomes a savepoint of it: callers batch without knowing
    // of each other, and a failed piece still takes back only its own writes.
    if (_transactionDepth > 0) {
        db().exec("SAVEPOINT nested_work");
        ++_transactionDepth;
        try {
            work();
        } catch (...) {
            --_transactionDepth;
            db().exec("ROLLBACK TO nested_work");
            db().exec("RELEASE nested_work");
            throw;
        }
        --_transactionDepth;
        db().exec("RELEASE nested_work");
        return;
    }
    SQLite::Transaction transaction(db());
    ++_transactionDepth;
    try {
        work();
    } catch (...) {
        --_transactionDepth;
        throw;
    }
    --_transactionDepth;
    transaction.commit();
}

void SyncLedger::close()
{
    _db.reset();
}

SQLite::Database &SyncLedger::db()
{
    if (!_db)
        throw std::runtime_error("Sync ledger is closed");
    return *_db;
}

void SyncLedger::_createTables()
{
    for (const char *statement : kSchema)
        db().exec(statement);
}

void SyncLedger::_ensureDeviceIdentity()
{
    if (const auto row = selectRow(db(), "SELECT device_id, device_name FROM device LIMIT 1")) {
        _deviceId = qstr((*row)["device_id"].get<std::string>());
        _deviceName = qstr((*row)["device_name"].get<std::string>());
        return;
    }
    const QString platform = platformWord();
    const QString deviceId = generateUuid4();
    const QString deviceName = buildDeviceName(QSysInfo::machineHostName(), platform);
    execute(db(), "INSERT INTO device (device_id, device_name, platform) VALUES (?, ?, ?)",
            Json::array({sstr(deviceId), sstr(deviceName), sstr(platform)}));
    _deviceId = deviceId;
    _deviceName = deviceName;
}

} // namespace murvel::sync
