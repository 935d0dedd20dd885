#pragma once
// The search index's database file: the indexed sources with their stamps, a full-text table with
// one row per source, and where each timed segment of a transcript begins. Used by one thread at
// a time; readers open their own connection.
#include "search_documents.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace murvel {

// Each kind's sources have row ids in a range of their own, so the full-text engine itself keeps
// a search to one kind. [first, last].
std::pair<qint64, qint64> searchKindRowIds(SearchKind kind);

// Where a transcript's segment begins: its first word position in the body, its byte offset in
// the body, its start second.
struct SearchSpanStart
{
    qint32 position = 0;
    qint32 offset = 0;
    double start = 0;
};
QByteArray encodeSpanStarts(const QList<SearchSpanStart> &spans);
QList<SearchSpanStart> decodeSpanStarts(const QByteArray &bytes);

// Fills in where each of a transcript's segments begins in words of its UTF-8 `body`, as the
// index counts them. Any thread; the store does it for segments left uncounted.
void countSpanWords(const std::string &body, QList<SearchSpan> &spans);

class SearchStore
{
public:
    // Bumped whenever the tables or what goes into them change; an older file is built anew.
    static constexpr int kSchemaVersion = 2;

    explicit SearchStore(QString path);
    ~SearchStore();

    // Opens the file. A file that is missing, of another version, not completely built or fails
    // the integrity check is replaced by an empty one; the text says why (empty when the file was
    // sound or new).
    QString open();
    SQLite::Database &db() { return *m_db; }

    // A new file holds what the first full pass over the library wrote only once it is marked
    // complete; until then a crash leaves a file the next start builds anew. While incomplete,
    // writes do not wait for the disk.
    bool isComplete() const { return m_complete; }
    void markComplete();

    // Source path -> stamp, for every indexed source (or only those below `folder`).
    QHash<QString, QString> stamps(const QString &folder = {});
    // Replaces the source's rows.
    void replace(const SearchSource &source, const QString &stamp);
    void remove(const QString &path);

private:
    void create();
    void tune();
    QString problem();
    // The statement for `sql`, prepared once and reset for its next use: a whole build runs the
    // same few statements tens of thousands of times.
    SQLite::Statement &statement(const char *sql);

    QString m_path;
    std::unique_ptr<SQLite::Database> m_db;
    std::map<const char *, std::unique_ptr<SQLite::Statement>> m_statements;
    bool m_complete = false;
};

// A read-only connection to the file for queries; WAL lets it read while the writer writes.
std::unique_ptr<SQLite::Database> openSearchReader(const QString &path);

} // namespace murvel
