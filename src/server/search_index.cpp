/*
 * Coordinates the index from the owner's thread. Watcher notices become pending files, ideas or a
 * whole pass; these are coalesced into one flush per event-loop turn and queued to the indexer
 * thread as refreshAll or refresh calls, each with a rising ticket. Returned tickets tell when
 * everything asked has been applied. After the indexer reports the store open, a separate reader
 * connection answers queries on a one-thread pool, and SQLite's progress handler holds each query
 * to a time budget.
 */
#include "search_index.h"

#include "common/bad_request.h"
#include "common/console.h"
#include "library_watcher.h"
#include "search_indexer.h"
#include "search_results.h"
#include "search_store.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <variant>

namespace murvel {
namespace {

// Past this a query is refused rather than left to run: a handful of short prefixes can match
// most of a large library.
constexpr std::chrono::milliseconds kQueryBudget{2000};
// SQLite calls the handler every this many virtual machine steps.
constexpr int kStepsPerCheck = 10000;

// A nonzero return makes SQLite abort the statement with SQLITE_INTERRUPT, which search() turns
// into a BadRequest.
int stopPastDeadline(void *deadline)
{
    return static_cast<const QDeadlineTimer *>(deadline)->hasExpired() ? 1 : 0;
}

} // namespace

QString SearchIndex::databasePath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("search_index.db"));
}

// The indexer is moved to m_thread before that thread starts. Its signals therefore cross threads
// and reach this object queued, on this object's thread.
SearchIndex::SearchIndex(QString databasePath, SearchFolders folders, LibraryWatcher *watcher, QObject *parent)
    : QObject(parent)
    , m_databasePath(std::move(databasePath))
    , m_folders(std::move(folders))
    , m_watcher(watcher)
    , m_indexer(std::make_unique<SearchIndexer>(m_databasePath, m_folders))
{
    m_indexer->moveToThread(&m_thread);
    connect(m_indexer.get(), &SearchIndexer::opened, this, &SearchIndex::opened);
    connect(m_indexer.get(), &SearchIndexer::refreshed, this, &SearchIndex::refreshed);
    connect(m_indexer.get(), &SearchIndexer::problem, this, [](const QString &message) { consoleLine(message); });
    if (m_watcher)
        connect(m_watcher, &LibraryWatcher::libraryChanged, this, &SearchIndex::noticeChange);
    connect(m_indexer.get(), &SearchIndexer::built, this, [this] { m_built = true; });
    m_thread.setObjectName(QStringLiteral("search index"));
    m_queries.setMaxThreadCount(1);
}

SearchIndex::~SearchIndex()
{
    // The stop flag comes first, so a long apply ends after its current chunk and the thread can
    // quit. Running queries are waited for before the reader they use is closed.
    m_indexer->requestStop();
    m_thread.quit();
    m_thread.wait();
    m_queries.waitForDone();
    m_reader.reset();
    m_indexer.reset(); // its thread has ended; nothing of it runs any more
}

void SearchIndex::start()
{
    watchAllIdeas();
    m_thread.start(QThread::LowPriority);
    SearchIndexer *indexer = m_indexer.get();
    // Queued before the first flush's refreshAll, which scheduleFlush queues only on a later
    // event-loop turn, so the store is always opened before it is refreshed.
    QMetaObject::invokeMethod(indexer, [indexer] { indexer->open(); }, Qt::QueuedConnection);
    m_pendingAll = true;
    scheduleFlush();
}

void SearchIndex::opened(const QString &rebuiltBecause, const QString &failure)
{
    if (!failure.isEmpty()) {
        consoleLine(QStringLiteral("  [--] Search index could not be opened: ") + failure);
        return;
    }
    if (!rebuiltBecause.isEmpty())
        consoleLine(QStringLiteral("  [OK] Search index rebuilt from the library files (the old one: ") + rebuiltBecause + QLatin1Char(')'));
    try {
        m_reader = openSearchReader(m_databasePath);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("  [--] Search index could not be read: ") + QString::fromUtf8(e.what()));
        return;
    }
    m_opened = true;
    emit ready();
}

// Folders inside an idea's media folder are not watched by the library's own watches.
void SearchIndex::watchIdea(const QString &idea)
{
    if (!m_watcher)
        return;
    // Watching the idea folder itself lets new transcripts or summaries folders be noticed.
    const QDir ideaDir(QDir(m_folders.mediaDir).filePath(idea));
    m_watcher->watchFolder(ideaDir.path());
    m_watcher->watchFolder(ideaDir.filePath(QStringLiteral("transcripts")));
    m_watcher->watchFolder(ideaDir.filePath(QStringLiteral("summaries")));
}

void SearchIndex::watchAllIdeas()
{
    if (!m_watcher)
        return;
    m_watcher->watchFolder(m_folders.mediaDir);
    for (const QString &idea : QDir(m_folders.mediaDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        watchIdea(idea);
}

void SearchIndex::noticeChange(const QString &path)
{
    // A whole pass rewatches every idea first, so that idea folders created meanwhile are covered.
    const SearchChange change = classifySearchChange(m_folders, path);
    switch (change.scope) {
    case SearchChange::Scope::nothing:
        return;
    case SearchChange::Scope::everything:
        watchAllIdeas();
        m_pendingAll = true;
        break;
    case SearchChange::Scope::file:
        m_pending.insert(change.path);
        break;
    case SearchChange::Scope::idea:
        // Watched before the folders are read, so a file written meanwhile is seen either way.
        watchIdea(change.path);
        m_pendingIdeas.insert(change.path);
        break;
    }
    scheduleFlush();
}

// Coalesces every notice of one event-loop turn into a single flush.
void SearchIndex::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, &SearchIndex::flush);
}

void SearchIndex::flush()
{
    m_flushScheduled = false;
    SearchIndexer *indexer = m_indexer.get();
    // A whole pass compares every file, so it makes pending files and ideas redundant. Its ticket
    // is recorded so catchUp can tell that a whole build is still running.
    if (m_pendingAll) {
        m_pendingAll = false;
        m_pending.clear();
        m_pendingIdeas.clear();
        // For example, with 3 tickets asked this one is 4, and isIdle() stays false until
        // refreshed(4) arrives.
        const quint64 ticket = ++m_askedTicket;
        m_fullBuildTicket = ticket;
        QMetaObject::invokeMethod(indexer, [indexer, ticket] { indexer->refreshAll(ticket); }, Qt::QueuedConnection);
        return;
    }
    if (m_pending.isEmpty() && m_pendingIdeas.isEmpty())
        return;
    const QStringList files(m_pending.cbegin(), m_pending.cend());
    const QStringList ideas(m_pendingIdeas.cbegin(), m_pendingIdeas.cend());
    m_pending.clear();
    m_pendingIdeas.clear();
    const quint64 ticket = ++m_askedTicket;
    QMetaObject::invokeMethod(indexer, [indexer, files, ideas, ticket] { indexer->refresh(files, ideas, ticket); },
                              Qt::QueuedConnection);
}

void SearchIndex::refreshed(quint64 ticket)
{
    // Keeps the highest ticket seen, so a lower ticket can never move the count back.
    m_doneTicket = std::max(m_doneTicket, ticket);
    if (isIdle())
        emit idle();
}

QCoro::Task<void> SearchIndex::catchUp(std::chrono::milliseconds bound)
{
    if (!m_watcher || !m_watcher->isActive()) {
        // Without change notices every search compares the files' stamps (in the background).
        m_pendingAll = true;
        flush();
        co_return;
    }
    // Any notices this delivers run noticeChange and schedule a flush. The early return skips
    // waiting while a whole build, which could take far longer than `bound`, is still running.
    m_watcher->poll();
    if (m_doneTicket < m_fullBuildTicket || isIdle())
        co_return;
    flush();
    // Returns after `bound` even if idle never comes, and the search then reads whatever the index
    // holds.
    co_await qCoro(this, &SearchIndex::idle, bound);
}

// A plain function, not a lambda inside the coroutine: GCC 12 miscompiles lambdas that capture a
// coroutine's by-value parameters.
QFuture<SearchIndex::QueryOutcome> SearchIndex::startQuery(const QString &ftsQuery, std::optional<SearchKind> kind, int limit, int offset)
{
    // The lambda captures the arguments by value, so they outlive the caller's frame. Any
    // non-BadRequest exception becomes a std::runtime_error carrying its message.
    return QtConcurrent::run(&m_queries, [this, ftsQuery, kind, limit, offset]() -> QueryOutcome {
        try {
            return search(ftsQuery, kind, limit, offset);
        } catch (const BadRequest &refused) {
            return QueryOutcome(std::in_place_type<BadRequest>, refused);
        } catch (const std::exception &e) {
            return QueryOutcome(std::in_place_type<std::runtime_error>, e.what());
        }
    });
}

QCoro::Task<Json> SearchIndex::query(QString ftsQuery, std::optional<SearchKind> kind, int limit, int offset)
{
    // Suspends until the pool thread finishes, then rethrows the carried error on the awaiting
    // thread.
    const QueryOutcome outcome = co_await startQuery(ftsQuery, kind, limit, offset);
    if (const auto *refused = std::get_if<BadRequest>(&outcome))
        throw *refused;
    if (const auto *failure = std::get_if<std::runtime_error>(&outcome))
        throw *failure;
    co_return std::get<Json>(outcome);
}

Json SearchIndex::search(const QString &ftsQuery, std::optional<SearchKind> kind, int limit, int offset)
{
    if (!m_reader)
        throw std::runtime_error("The search index is not open");
    // The handler gets a pointer to this stack timer, so every path below removes the handler
    // before the timer dies. For example, at 2.1 s the next check (every 10000 steps) stops the
    // statement.
    QDeadlineTimer deadline(kQueryBudget);
    sqlite3 *handle = m_reader->getHandle();
    sqlite3_progress_handler(handle, kStepsPerCheck, stopPastDeadline, &deadline);
    try {
        const SearchPage page = runSearchQuery(*m_reader, m_folders, ftsQuery, kind, limit, offset);
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        return Json{{"total", page.total}, {"results", page.results}};
    } catch (const SQLite::Exception &e) {
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        if (e.getErrorCode() == SQLITE_INTERRUPT)
            throw BadRequest(QStringLiteral("The search is too broad: add letters to the short prefixes"));
        throw;
    } catch (...) {
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        throw;
    }
}

} // namespace murvel
