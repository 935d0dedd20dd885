/*
 * Keeps the search index file: checking it at open, rebuilding it from scratch when it cannot be
 * trusted, and writing one source at a time. open accepts an existing file only when problem finds
 * nothing; otherwise it deletes the file and calls create, which leaves user_version at 0 until
 * markComplete. An interrupted build therefore fails the check at the next open. replace and
 * remove keep sources, entries and spans under one shared id, drawn from a per-kind range.
 */
#include "search_store.h"

#include "search_fts.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QDataStream>
#include <QFile>

#include <algorithm>

namespace murvel {
namespace {

// Each kind owns 2^40 consecutive ids starting at (kind + 1) << 40; a kind with value 0 gets
// 1099511627776 to 2199023255551.
constexpr int kKindRowBits = 40;

// The WAL and journal side files go too, so a new file cannot pick up a stale journal.
void removeDatabaseFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

void bind(SQLite::Statement &statement, int index, const QString &text)
{
    statement.bind(index, text.toStdString());
}

// An empty text is stored as NULL.
void bindOrNull(SQLite::Statement &statement, int index, const QString &text)
{
    if (text.isEmpty())
        statement.bind(index);
    else
        bind(statement, index, text);
}

} // namespace

// Sets each span's position to the index of the first word starting at or after its byte offset.
// The word cursor only moves forward, so spans must be in ascending offset order. Words at offsets
// 0, 4 and 9 with a span at offset 5 give position 2.
void countSpanWords(const std::string &body, QList<SearchSpan> &spans)
{
    if (spans.isEmpty())
        return;
    const QList<std::pair<int, int>> words = threadSearchTokenizer().words(body.data(), int(body.size()));
    qsizetype word = 0;
    for (SearchSpan &span : spans) {
        while (word < words.size() && words[word].first < span.offset)
            ++word;
        span.position = qint32(word);
    }
}

std::pair<qint64, qint64> searchKindRowIds(SearchKind kind)
{
    const qint64 first = (qint64(kind) + 1) << kKindRowBits;
    return {first, first + (qint64(1) << kKindRowBits) - 1};
}

QByteArray encodeSpanStarts(const QList<SearchSpanStart> &spans)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (const SearchSpanStart &span : spans)
        out << span.position << span.offset << span.start;
    return bytes;
}

QList<SearchSpanStart> decodeSpanStarts(const QByteArray &bytes)
{
    QList<SearchSpanStart> spans;
    QDataStream in(bytes);
    // A truncated last record fails the status check and is dropped; the complete records before
    // it are kept.
    while (!in.atEnd()) {
        SearchSpanStart span;
        in >> span.position >> span.offset >> span.start;
        if (in.status() != QDataStream::Ok)
            break;
        spans.append(span);
    }
    return spans;
}

SearchStore::SearchStore(QString path) : m_path(std::move(path)) {}

SearchStore::~SearchStore()
{
    m_statements.clear(); // before their connection
}

SQLite::Statement &SearchStore::statement(const char *sql)
{
    // Each call resets the statement and clears its bindings, so a no-copy binding left over from
    // an earlier use never reaches a later one.
    std::unique_ptr<SQLite::Statement> &cached = m_statements[sql];
    if (!cached)
        cached = std::make_unique<SQLite::Statement>(*m_db, sql);
    cached->reset();
    cached->clearBindings();
    return *cached;
}

QString SearchStore::problem()
{
    try {
        // The connection stays open when the file is usable. A user_version of 0 is what create
        // leaves until markComplete, so it means a build that stopped midway.
        m_db = std::make_unique<SQLite::Database>(m_path.toStdString(), SQLite::OPEN_READWRITE, 5000);
        const int version = m_db->execAndGet("PRAGMA user_version").getInt();
        if (version == 0)
            return QStringLiteral("its first build did not finish");
        if (version != kSchemaVersion)
            return QStringLiteral("it is of another version (%1)").arg(version);
        const std::string check = m_db->execAndGet("PRAGMA integrity_check").getString();
        if (check != "ok")
            return QStringLiteral("it failed the integrity check: ") + QString::fromStdString(check).left(200);
        // The tables must answer too: a damaged full-text table can pass the page check.
        m_db->execAndGet("SELECT count(*) FROM sources");
        m_db->execAndGet("SELECT count(*) FROM spans");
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
    // A negative cache_size counts kibibytes: 32 MiB here, 128 MiB while building.
    m_db->exec("PRAGMA cache_size=-32768");
}

QString SearchStore::open()
{
    QString why;
    // Returns why an existing file was thrown away. It is empty both when the file was kept and
    // when no file existed.
    if (QFile::exists(m_path)) {
        why = problem();
        if (why.isEmpty()) {
            tune();
            m_complete = true;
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
    // Nothing of an unfinished file is kept (see open), so its writes need not reach the disk yet.
    m_db->exec("PRAGMA synchronous=OFF");
    m_db->exec("PRAGMA cache_size=-131072");
    SQLite::Transaction transaction(*m_db);
    m_db->exec("CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, stamp TEXT NOT NULL, "
               "kind TEXT NOT NULL, label TEXT NOT NULL, idea TEXT NOT NULL, filename TEXT, media_path TEXT)");
    m_db->exec("CREATE TABLE spans (source INTEGER PRIMARY KEY, starts BLOB NOT NULL)");
    // Titles weigh more than bodies (see the query).
    m_db->exec("CREATE VIRTUAL TABLE entries USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2')");
    transaction.commit();
    // user_version stays 0, so this file is not trusted until markComplete.
    m_complete = false;
}

void SearchStore::markComplete()
{
    if (m_complete)
        return;
    // Everything written so far reaches the disk before the mark that makes the file trusted.
    m_db->exec("PRAGMA synchronous=FULL");
    // The checkpoint moves the WAL into the main file before user_version is written, and a crash
    // before that write leaves version 0. tune then restores NORMAL sync and the smaller cache.
    m_db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    m_db->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    tune();
    m_complete = true;
}

QHash<QString, QString> SearchStore::stamps(const QString &folder)
{
    QHash<QString, QString> result;
    // With a folder, only paths under it count: folder "a/b" gives prefix "a/b/" of length 4,
    // which excludes "a/bc/x".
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
    SQLite::Statement &find = statement("SELECT id FROM sources WHERE path = ?1");
    bind(find, 1, path);
    if (!find.executeStep())
        return;
    const auto id = static_cast<int64_t>(find.getColumn(0).getInt64());
    find.reset();
    for (const char *sql : {"DELETE FROM entries WHERE rowid = ?1", "DELETE FROM spans WHERE source = ?1",
                            "DELETE FROM sources WHERE id = ?1"}) {
        SQLite::Statement &drop = statement(sql);
        drop.bind(1, id);
        drop.exec();
    }
}

void SearchStore::replace(const SearchSource &source, const QString &stamp)
{
    // Removing first keeps the path unique and drops the old entry and spans.
    remove(source.path);
    const auto [first, last] = searchKindRowIds(source.kind);
    // Takes one past the highest id in the kind's range, or the range's first id when the range is
    // empty: with ids F and F+1 in use, this gives F+2.
    SQLite::Statement &next = statement("SELECT coalesce(max(id) + 1, ?1) FROM sources WHERE id BETWEEN ?1 AND ?2");
    next.bind(1, static_cast<int64_t>(first));
    next.bind(2, static_cast<int64_t>(last));
    next.executeStep();
    const auto id = static_cast<int64_t>(next.getColumn(0).getInt64());
    next.reset();

    SQLite::Statement &add = statement("INSERT INTO sources (id, path, stamp, kind, label, idea, filename, media_path) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    add.bind(1, id);
    bind(add, 2, source.path);
    bind(add, 3, stamp);
    bind(add, 4, searchKindName(source.kind));
    bind(add, 5, source.label);
    bind(add, 6, source.idea);
    bindOrNull(add, 7, source.filename);
    bindOrNull(add, 8, source.mediaPath);
    add.exec();

    const std::string body = source.body.toStdString();
    // The entry's rowid is the source's id, so a rowid range selects a kind.
    SQLite::Statement &row = statement("INSERT INTO entries (rowid, title, body) VALUES (?1, ?2, ?3)");
    row.bind(1, id);
    bind(row, 2, source.title);
    // bindNoCopy does not copy, so body and encoded must stay alive through exec.
    row.bindNoCopy(3, body);
    row.exec();

    // Without spans no spans row is written, and the reader then treats the whole text as one
    // segment.
    if (source.spans.isEmpty())
        return;
    QList<SearchSpan> spans = source.spans;
    // Only the first span is checked: a negative position there means the word positions are still
    // to be counted.
    if (spans.first().position < 0)
        countSpanWords(body, spans);
    QList<SearchSpanStart> starts;
    for (const SearchSpan &span : spans)
        starts.append(SearchSpanStart{span.position, span.offset, span.start});
    const QByteArray encoded = encodeSpanStarts(starts);
    SQLite::Statement &timing = statement("INSERT INTO spans (source, starts) VALUES (?1, ?2)");
    timing.bind(1, id);
    timing.bindNoCopy(2, static_cast<const void *>(encoded.constData()), int(encoded.size()));
    timing.exec();
}

std::unique_ptr<SQLite::Database> openSearchReader(const QString &path)
{
    // Readers are read-only with a 2000 ms busy timeout, and each gets addSearchInstancesFunction
    // on its handle before it is returned.
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY, 2000);
    addSearchInstancesFunction(db->getHandle());
    return db;
}

} // namespace murvel
