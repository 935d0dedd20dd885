#pragma once
#include "common/json.h"
#include "search_documents.h"

#include "common/bad_request.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace SQLite {
class Database;
}

namespace murvel {

class LibraryWatcher;
class SearchIndexer;

// The full-text index over the library, kept in step with the files: every change the library
// watcher reports is handed to the indexer thread, which reads only the files it concerns (and at
// start, only files whose size or time differ from what the index holds). Queries read through a
// connection of their own on a thread of their own, so a heavy one never holds up the server.
class SearchIndex : public QObject
{
    Q_OBJECT
public:
    // A query's outcome carried back from the query thread (exceptions do not cross it).
    using QueryOutcome = std::variant<Json, BadRequest, std::runtime_error>;

    // "search_index.db" in the data folder.
    static QString databasePath(const QString &dataDir);

    SearchIndex(QString databasePath, SearchFolders folders, LibraryWatcher *watcher, QObject *parent = nullptr);
    ~SearchIndex() override;

    // Opens (or rebuilds) the database on the indexer thread and brings it up to date. Console
    // lines say what happened.
    void start();
    // Queries can be answered (the database is open; the first build may still be running).
    bool isReady() const { return m_reader != nullptr; }
    // The index holds the whole library: false while a new or replaced file is first built,
    // when every search would find nothing.
    bool isBuilt() const { return m_built; }
    // Everything reported so far is in the index.
    bool isIdle() const { return m_pending.isEmpty() && !m_pendingAll && m_doneTicket == m_askedTicket; }

    // Reads the changes the watcher has queued and, unless a whole build is running, waits up to
    // `bound` for the indexer to take them, so a search right after a save finds it.
    QCoro::Task<void> catchUp(std::chrono::milliseconds bound);

    // One page of hits for a query from buildSearchQuery, on the query thread. Throws BadRequest
    // when the query is refused or runs past its time budget, std::runtime_error when the index
    // cannot be read.
    QCoro::Task<Json> query(QString ftsQuery, std::optional<SearchKind> kind, int limit, int offset);
    // The same on the calling thread; only while no query() runs.
    Json search(const QString &ftsQuery, std::optional<SearchKind> kind, int limit, int offset);

signals:
    void ready();
    void idle();

private:
    QFuture<QueryOutcome> startQuery(const QString &ftsQuery, std::optional<SearchKind> kind, int limit, int offset);
    void noticeChange(const QString &path);
    void watchIdea(const QString &idea);
    void watchAllIdeas();
    void scheduleFlush();
    void flush();
    void opened(const QString &rebuiltBecause, const QString &failure);
    void refreshed(quint64 ticket);

    QString m_databasePath;
    SearchFolders m_folders;
    LibraryWatcher *m_watcher;
    QThread m_thread;
    std::unique_ptr<SearchIndexer> m_indexer;
    std::unique_ptr<SQLite::Database> m_reader;
    QThreadPool m_queries; // one thread: the reader connection is used by one query at a time

    QSet<QString> m_pending;      // source files to read again
    QSet<QString> m_pendingIdeas; // ideas whose media folders changed
    bool m_pendingAll = false;
    bool m_flushScheduled = false;
    bool m_opened = false;
    bool m_built = false;
    quint64 m_askedTicket = 0;
    quint64 m_doneTicket = 0;
    quint64 m_fullBuildTicket = 0; // a whole build runs while m_doneTicket is below it
};

} // namespace murvel
