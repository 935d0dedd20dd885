/*
 * Writes the index on its own thread. refreshAll and refresh turn paths into Updates through
 * updatesFor's stamp comparison, and apply writes them to the SearchStore while a one-thread pool
 * reads the next chunk of files. open() must succeed first; without a store both refreshes only
 * return their ticket. m_stopping is checked between chunks, and refreshed is emitted even after
 * an error so the owner's tickets keep advancing.
 */
#include "search_indexer.h"

#include "search_store.h"

#include <SQLiteCpp/Transaction.h>

#include <QDir>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <optional>

namespace murvel {
namespace {

// Changes become visible a few hundred files at a time; a new file is written in one go (no
// reader trusts it before it is complete, and one transaction writes each page once).
constexpr qsizetype kFilesPerTransaction = 256;
// Files read ahead per pool task while the previous chunk is written.
constexpr qsizetype kFilesPerRead = 32;

} // namespace

// A missing `source` after reading means the path is removed from the index. That happens when the
// file is gone, and also when readSearchSource gives nothing for it.
struct SearchIndexer::Update
{
    QString path;
    QString stamp; // empty: the file is gone
    std::optional<SearchSource> source;
};

SearchIndexer::SearchIndexer(QString databasePath, SearchFolders folders)
    : m_databasePath(std::move(databasePath))
    , m_folders(std::move(folders))
{
    // One reader thread is enough: apply keeps at most one read ahead at a time.
    m_reader.setMaxThreadCount(1);
}

SearchIndexer::~SearchIndexer()
{
    m_reader.waitForDone();
}

void SearchIndexer::open()
{
    try {
        // m_store is set only after open() succeeds. built is emitted before opened, so m_built is
        // already set when ready() fires.
        auto store = std::make_unique<SearchStore>(m_databasePath);
        const QString why = store->open();
        m_store = std::move(store);
        if (m_store->isComplete())
            emit built();
        emit opened(why, QString());
    } catch (const std::exception &e) {
        m_store.reset();
        emit opened(QString(), QString::fromUtf8(e.what()));
    }
}

// With an empty stamp (gone, or not a source), the path is listed only if forced or if the index
// knows it. Otherwise it is listed if forced or if the stamp differs. For example, a new file has
// known "" and a non-empty stamp, so it is read; a gone file the index never held is skipped.
QList<SearchIndexer::Update> SearchIndexer::updatesFor(const QStringList &paths,
                                                      const std::function<QString(const QString &)> &known, bool force) const
{
    QList<Update> updates;
    for (const QString &path : paths) {
        const auto kind = searchSourceKind(m_folders, path);
        const QString stamp = kind ? searchSourceStamp(path, *kind) : QString();
        if (stamp.isEmpty() ? (force || !known(path).isEmpty()) : (force || stamp != known(path)))
            updates.append(Update{path, stamp, std::nullopt});
    }
    return updates;
}

void SearchIndexer::apply(const QList<Update> &updates, qsizetype perTransaction)
{
    // `folders` is copied into the lambda because it runs on the pool thread.
    const auto read = [folders = m_folders](QList<Update> chunk) {
        for (Update &update : chunk) {
            if (update.stamp.isEmpty())
                continue;
            update.source = readSearchSource(folders, update.path);
            if (update.source) // counted here, beside the writing
                countSpanWords(update.source->body.toStdString(), update.source->spans);
        }
        return chunk;
    };
    QFuture<QList<Update>> ahead = QtConcurrent::run(&m_reader, read, updates.mid(0, kFilesPerRead));
    std::optional<SQLite::Transaction> transaction;
    qsizetype written = 0;
    // For example, 600 updates at 256 per transaction come in 32-file chunks and commit at 256,
    // 512 and at the last chunk (600). A stop ends the loop with the transaction uncommitted, and
    // SQLiteCpp's Transaction rolls it back when it is destroyed.
    for (qsizetype first = 0; first < updates.size() && !m_stopping; first += kFilesPerRead) {
        const QList<Update> chunk = ahead.result();
        if (first + kFilesPerRead < updates.size())
            ahead = QtConcurrent::run(&m_reader, read, updates.mid(first + kFilesPerRead, kFilesPerRead));
        if (!transaction)
            transaction.emplace(m_store->db());
        for (const Update &update : chunk) {
            if (update.source)
                m_store->replace(*update.source, update.stamp);
            else
                m_store->remove(update.path);
        }
        written += chunk.size();
        if (written >= perTransaction || first + kFilesPerRead >= updates.size()) {
            transaction->commit();
            transaction.reset();
            written = 0;
        }
    }
    // The last read task is waited for before returning.
    ahead.waitForFinished();
}

void SearchIndexer::refreshAll(quint64 ticket)
{
    if (m_store) {
        try {
            const QHash<QString, QString> stamps = m_store->stamps();
            // The listed files are merged with the paths the index still holds, so files deleted
            // from the folders are dropped.
            QStringList paths = listSearchSources(m_folders);
            const QSet<QString> listed(paths.cbegin(), paths.cend());
            // What the index holds but the folders no longer do goes too.
            for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
                if (!listed.contains(it.key()))
                    paths.append(it.key());
            }
            // Until the index is complete it is written in a single transaction, so readers never
            // see a partial first build.
            const qsizetype perTransaction = m_store->isComplete() ? kFilesPerTransaction : std::numeric_limits<qsizetype>::max();
            apply(updatesFor(paths, [&](const QString &path) { return stamps.value(path); }, false), perTransaction);
            // A stopped pass leaves the index marked incomplete, so the next open builds it again.
            if (!m_stopping && !m_store->isComplete()) {
                m_store->markComplete();
                emit built();
            }
        } catch (const std::exception &e) {
            emit problem(QStringLiteral("[--] Search index could not be brought up to date: ") + QString::fromUtf8(e.what()));
        }
    }
    emit refreshed(ticket);
}

void SearchIndexer::refresh(const QStringList &files, const QStringList &ideas, quint64 ticket)
{
    if (m_store) {
        try {
            // Reported files are forced: the empty known stamp matters only when the file is gone.
            apply(updatesFor(files, [](const QString &) { return QString(); }, true), kFilesPerTransaction);
            for (const QString &idea : ideas) {
                // For each idea, the paths the index holds under its media folder are merged with
                // those now present, so removed transcripts and summaries get dropped.
                const QHash<QString, QString> known = m_store->stamps(QDir(m_folders.mediaDir).filePath(idea));
                QSet<QString> paths(known.keyBegin(), known.keyEnd());
                for (const QString &path : ideaSearchSources(m_folders, idea))
                    paths.insert(path);
                apply(updatesFor(QStringList(paths.begin(), paths.end()), [&](const QString &path) { return known.value(path); }, false),
                      kFilesPerTransaction);
            }
        } catch (const std::exception &e) {
            emit problem(QStringLiteral("[--] Search index could not take a change: ") + QString::fromUtf8(e.what()));
        }
    }
    emit refreshed(ticket);
}

} // namespace murvel
