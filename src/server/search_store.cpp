#include "search_store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QFile>

namespace murvel {
namespace {

// A source's rows have the row ids `source id << kRowBits` and up, so they go with one range.
constexpr int kRowBits = 20;
constexpr qint64 kMaxRows = (qint64(1) << kRowBits) - 1;

void removeDatabaseFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

void bind(SQLite::Statement &statement, int index, const QString &text)
{
    statement.bind(index, text.toStdString());
}

} // namespace

SearchStore::SearchStore(QString path) : m_path(std::move(path)) {}

SearchStore::~SearchStore() = default;

QString SearchStore::problem()
{
    try {
        m_db = std::make_unique<SQLite::Database>(m_path.toStdString(), SQLite::OPEN_READWRITE, 5000);
        const int version = m_db->execAndGet("PRAGMA user_version").getInt();
        if (version != kSchemaVersion)
            return QStringLiteral("it is of another version (%1)").arg(version);
        const std::string check = m_db->execAndGet("PRAGMA integrity_check").getString();
        if (check != "ok")
            return QStringLiteral("it failed the integrity check: ") + QString::fromStdString(check).left(200);
        // The tables must answer too: a damaged full-text table can pass the page check.
        m_db->execAndGet("SELECT count(*) FROM sources");
        m_db->execAndGet("SELECT count(*) FROM entries WHERE entries MATCH 'x'");
        return {};
    } catch (const std::exception &e) {
        return QStringLiteral("it could not be read: ") + QString::fromUtf8(e.what());
    }
}

// The index is derived from the files and checked at every start, so it need not wait for the
// disk at every commit: in WAL mode "NORMAL" can lose the last commits in a power cut, never
// consistency, and a lost commit is found again by the stamps.
void SearchStore::tune()
{
    m_db->exec("PRAGMA journal_mode=WAL");
    m_db->exec("PRAGMA synchronous=NORMAL");
    m_db->exec("PRAGMA cache_size=-32768");
}

QString SearchStore::open()
{
    QString why;
    if (QFile::exists(m_path)) {
        why = problem();
        if (why.isEmpty()) {
            tune();
            return {};
        }
        m_db.reset();
        removeDatabaseFiles(m_path);
    }
    create();
    return why;
}

void SearchStore::create()
{
    m_db = std::make_unique<SQLite::Database>(m_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    tune();
    SQLite::Transaction transaction(*m_db);
    m_db->exec("CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, stamp TEXT NOT NULL, "
               "kind TEXT NOT NULL, label TEXT NOT NULL)");
    // Titles weigh more than bodies (see the query); the other columns only travel with the hit.
    m_db->exec("CREATE VIRTUAL TABLE entries USING fts5(title, body, kind UNINDEXED, idea UNINDEXED, "
               "label UNINDEXED, filename UNINDEXED, media_path UNINDEXED, start UNINDEXED, "
               "tokenize = 'unicode61 remove_diacritics 2')");
    m_db->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    transaction.commit();
}

QHash<QString, QString> SearchStore::stamps(const QString &folder)
{
    QHash<QString, QString> result;
    SQLite::Statement query(*m_db, folder.isEmpty() ? "SELECT path, stamp FROM sources"
                                                    : "SELECT path, stamp FROM sources WHERE substr(path, 1, ?1) = ?2");
    if (!folder.isEmpty()) {
        const QString prefix = folder + QLatin1Char('/');
        query.bind(1, int(prefix.size()));
        bind(query, 2, prefix);
    }
    while (query.executeStep())
        result.insert(QString::fromStdString(query.getColumn(0).getString()),
                      QString::fromStdString(query.getColumn(1).getString()));
    return result;
}

void SearchStore::remove(const QString &path)
{
    SQLite::Statement find(*m_db, "SELECT id FROM sources WHERE path = ?1");
    bind(find, 1, path);
    if (!find.executeStep())
        return;
    const qint64 id = find.getColumn(0).getInt64();
    SQLite::Statement rows(*m_db, "DELETE FROM entries WHERE rowid BETWEEN ?1 AND ?2");
    rows.bind(1, static_cast<int64_t>(id << kRowBits));
    rows.bind(2, static_cast<int64_t>((id << kRowBits) + kMaxRows));
    rows.exec();
    SQLite::Statement source(*m_db, "DELETE FROM sources WHERE id = ?1");
    source.bind(1, static_cast<int64_t>(id));
    source.exec();
}

void SearchStore::replace(const SearchSource &source, const QString &stamp)
{
    remove(source.path);
    SQLite::Statement add(*m_db, "INSERT INTO sources (path, stamp, kind, label) VALUES (?1, ?2, ?3, ?4)");
    bind(add, 1, source.path);
    bind(add, 2, stamp);
    bind(add, 3, searchKindName(source.kind));
    bind(add, 4, source.label);
    add.exec();
    const qint64 id = m_db->getLastInsertRowid();

    SQLite::Statement row(*m_db, "INSERT INTO entries (rowid, title, body, kind, idea, label, filename, media_path, start) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const qsizetype count = std::min<qsizetype>(source.rows.size(), kMaxRows);
    for (qsizetype i = 0; i < count; ++i) {
        SearchRow entry = source.rows[i];
        // Rows past what the id range holds join the last one rather than being lost.
        for (qsizetype j = count; i == count - 1 && j < source.rows.size(); ++j)
            entry.body += QLatin1Char(' ') + source.rows[j].body;
        row.reset();
        row.bind(1, static_cast<int64_t>((id << kRowBits) + i));
        bind(row, 2, entry.title);
        bind(row, 3, entry.body);
        bind(row, 4, searchKindName(source.kind));
        bind(row, 5, source.idea);
        bind(row, 6, source.label);
        if (source.filename.isEmpty())
            row.bind(7);
        else
            bind(row, 7, source.filename);
        if (source.mediaPath.isEmpty())
            row.bind(8);
        else
            bind(row, 8, source.mediaPath);
        row.bind(9, entry.start);
        row.exec();
    }
}

std::unique_ptr<SQLite::Database> openSearchReader(const QString &path)
{
    return std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY, 2000);
}

} // namespace murvel
