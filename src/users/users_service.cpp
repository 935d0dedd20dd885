/*
 * Opens and prepares the SQLite store behind UsersService and supplies the query helpers that the
 * other users files build on. The constructor settles the clock and the hashing pool. open()
 * creates the connection, turns on WAL and foreign keys, applies the schema and seeds an
 * administrator, and discards the connection if either of those last two steps throws. Every query
 * goes through _database(), which throws while the store is closed, and _execute, _row and _rows
 * bind all their parameters as text, in order.
 */
#include "users_service.h"

#include "common/console.h"
#include "common/secrets.h"
#include "common/sql_rows.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

namespace murvel::users {
namespace {

// Each statement is guarded by IF NOT EXISTS, so opening an existing file again leaves its tables
// and rows untouched; tables come before their indexes. The ON DELETE CASCADE clauses act only
// because open() turns foreign_keys on.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id TEXT PRIMARY KEY,"
    " username TEXT UNIQUE NOT NULL,"
    " display_name TEXT,"
    " password_hash TEXT NOT NULL,"
    " salt TEXT NOT NULL,"
    " role TEXT NOT NULL DEFAULT 'viewer',"
    " created_at TEXT DEFAULT (datetime('now')),"
    " last_login TEXT,"
    " active INTEGER NOT NULL DEFAULT 1)",

    "CREATE TABLE IF NOT EXISTS groups ("
    " id TEXT PRIMARY KEY,"
    " name TEXT UNIQUE NOT NULL,"
    " description TEXT,"
    " created_by TEXT,"
    " created_at TEXT DEFAULT (datetime('now')),"
    " FOREIGN KEY (created_by) REFERENCES users(id))",

    "CREATE TABLE IF NOT EXISTS group_members ("
    " group_id TEXT NOT NULL,"
    " user_id TEXT NOT NULL,"
    " added_at TEXT DEFAULT (datetime('now')),"
    " PRIMARY KEY (group_id, user_id),"
    " FOREIGN KEY (group_id) REFERENCES groups(id) ON DELETE CASCADE,"
    " FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)",

    "CREATE TABLE IF NOT EXISTS shares ("
    " id TEXT PRIMARY KEY,"
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " shared_by TEXT NOT NULL,"
    " shared_with_user TEXT,"
    " shared_with_group TEXT,"
    " permission TEXT NOT NULL DEFAULT 'view',"
    " created_at TEXT DEFAULT (datetime('now')),"
    " FOREIGN KEY (shared_by) REFERENCES users(id),"
    " FOREIGN KEY (shared_with_user) REFERENCES users(id),"
    " FOREIGN KEY (shared_with_group) REFERENCES groups(id))",

    "CREATE TABLE IF NOT EXISTS comments ("
    " id TEXT PRIMARY KEY,"
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " user_id TEXT NOT NULL,"
    " content TEXT NOT NULL,"
    " created_at TEXT DEFAULT (datetime('now')),"
    " updated_at TEXT DEFAULT (datetime('now')),"
    " parent_id TEXT,"
    " FOREIGN KEY (user_id) REFERENCES users(id),"
    " FOREIGN KEY (parent_id) REFERENCES comments(id) ON DELETE CASCADE)",

    "CREATE TABLE IF NOT EXISTS activity_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " entity_type TEXT,"
    " entity_id TEXT,"
    " details TEXT,"
    " created_at TEXT DEFAULT (datetime('now')),"
    " FOREIGN KEY (user_id) REFERENCES users(id))",

    "CREATE TABLE IF NOT EXISTS sessions ("
    " token TEXT PRIMARY KEY,"
    " user_id TEXT NOT NULL,"
    " created_at TEXT DEFAULT (datetime('now')),"
    " expires_at TEXT NOT NULL,"
    " FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)",

    "CREATE INDEX IF NOT EXISTS idx_shares_entity ON shares (entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_comments_entity ON comments (entity_type, entity_id)",
    "CREATE INDEX IF NOT EXISTS idx_activity_created ON activity_log (created_at)",
    "CREATE INDEX IF NOT EXISTS idx_activity_user ON activity_log (user_id)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_user ON sessions (user_id)",
};

void bindAll(SQLite::Statement &statement, std::initializer_list<QString> args)
{
    // SQLite parameters are 1-based, so args {a, b} bind a to the first ? and b to the second.
    int index = 1;
    for (const QString &arg : args)
        bindText(statement, index++, arg);
}

} // namespace

UsersService::UsersService(QString dbPath, std::optional<QString> initialAdminPassword,
                           UsersOptions options, QObject *parent)
    : QObject(parent),
      _dbPath(std::move(dbPath)),
      _initialAdminPassword(std::move(initialAdminPassword)),
      _options(std::move(options)),
      _throttle(_options.loginThrottle, _options.clock)
{
    // An empty clock is replaced with the system clock, so nowIso and session expiry can always
    // call it.
    if (!_options.clock)
        _options.clock = systemClock();
    // A supplied pool is used without being owned; otherwise the store creates its own, which is
    // destroyed with it.
    _hashPool = _options.hashPool;
    if (!_hashPool) {
        _ownHashPool = std::make_unique<QThreadPool>();
        _hashPool = _ownHashPool.get();
    }
}

UsersService::~UsersService() = default;

void UsersService::open()
{
    auto db = std::make_unique<SQLite::Database>(_dbPath.toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA foreign_keys=ON");
    // The connection is stored before the schema work because _createTables and
    // _ensureDefaultAdmin reach it through _database().
    _db = std::move(db);
    try {
        _createTables();
        _ensureDefaultAdmin();
    } catch (...) {
        // No half-prepared store is left open: isOpen() stays false after a failed open, and the
        // exception is rethrown.
        _db.reset();
        throw;
    }
}

void UsersService::close()
{
    // Afterwards every operation throws through _database(), and sessionLookupFor's lookup finds
    // nobody.
    _db.reset();
}

QString UsersService::nowIso() const
{
    return isoUtc(_options.clock());
}

SQLite::Database &UsersService::_database()
{
    if (!_db)
        throw std::runtime_error("Users store is not open");
    return *_db;
}

void UsersService::_createTables()
{
    for (const char *statement : kSchema)
        _database().exec(statement);
}

void UsersService::_ensureDefaultAdmin()
{
    SQLite::Statement count(_database(), "SELECT COUNT(*) as cnt FROM users");
    count.executeStep();
    // Seeding happens only when the users table is empty, so existing accounts, inactive ones
    // included, are never joined by a second admin.
    if (count.getColumn(0).getInt64() != 0)
        return;
    // Login trims what it is given, so a password kept with blanks around it could never match.
    const QString password = _initialAdminPassword.value_or(QString()).trimmed();
    // A missing or all-blank password creates no account; only a console hint is printed, and
    // open() still succeeds.
    if (password.isEmpty()) {
        consoleLine(QStringLiteral("  [--] No administrator account yet: set \"initial_admin_password\" "
                                   "in murvelbox_config.json and restart the server"));
        return;
    }
    const StoredPassword stored = hashPassword(password, _options.passwordIterations);
    // The seeded account gets a fresh UUID, the username "admin" and the role "admin".
    _insertUser(generateUuid4(), QStringLiteral("admin"), QStringLiteral("Administrator"), stored,
                QStringLiteral("admin"));
}

void UsersService::_execute(const char *sql, std::initializer_list<QString> args)
{
    SQLite::Statement statement(_database(), sql);
    bindAll(statement, args);
    statement.exec();
}

std::optional<Json> UsersService::_row(const std::string &sql, std::initializer_list<QString> args)
{
    SQLite::Statement query(_database(), sql);
    bindAll(query, args);
    // firstRow gives nothing when the query returns no row, which callers treat as not found.
    return firstRow(query);
}

Json UsersService::_rows(const std::string &sql, std::initializer_list<QString> args)
{
    SQLite::Statement query(_database(), sql);
    bindAll(query, args);
    return allRows(query);
}

} // namespace murvel::users
