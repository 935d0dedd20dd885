#include "search_indexer.h"

#include "search_store.h"

#include <SQLiteCpp/Transaction.h>

#include <QDir>
#include <QSet>

namespace murvel {
namespace {

constexpr int kFilesPerTransaction = 256;

} // namespace

SearchIndexer::SearchIndexer(QString databasePath, SearchFolders folders)
    : m_databasePath(std::move(databasePath))
    , m_folders(std::move(folders))
{
}

SearchIndexer::~SearchIndexer() = default;

void SearchIndexer::open()
{
    try {
        auto store = std::make_unique<SearchStore>(m_databasePath);
        const QString why = store->open();
        m_store = std::move(store);
        emit opened(why, QString());
    } catch (const std::exception &e) {
        m_store.reset();
        emit opened(QString(), QString::fromUtf8(e.what()));
    }
}

template<typename Work>
void SearchIndexer::inBatches(const QStringList &paths, Work work)
{
    for (qsizetype first = 0; first < paths.size() && !m_stopping; first += kFilesPerTransaction) {
        SQLite::Transaction transaction(m_store->db());
        const qsizetype end = std::min<qsizetype>(paths.size(), first + kFilesPerTransaction);
        for (qsizetype i = first; i < end && !m_stopping; ++i)
            work(paths[i]);
        transaction.commit();
    }
}

void SearchIndexer::indexFile(const QString &path, const QString &known, bool force)
{
    const auto kind = searchSourceKind(m_folders, path);
    const QString stamp = kind ? searchSourceStamp(path, *kind) : QString();
    if (stamp.isEmpty()) {
        if (!known.isEmpty() || force)
            m_store->remove(path);
        return;
    }
    if (!force && stamp == known)
        return;
    const std::optional<SearchSource> source = readSearchSource(m_folders, path);
    if (source)
        m_store->replace(*source, stamp);
    else
        m_store->remove(path);
}

void SearchIndexer::refreshAll(quint64 ticket)
{
    if (m_store) {
        try {
            const QHash<QString, QString> stamps = m_store->stamps();
            QStringList paths = listSearchSources(m_folders);
            const QSet<QString> listed(paths.cbegin(), paths.cend());
            // What the index holds but the folders no longer do goes too.
            for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
                if (!listed.contains(it.key()))
                    paths.append(it.key());
            }
            inBatches(paths, [&](const QString &path) { indexFile(path, stamps.value(path), false); });
            if (!m_stopping)
                m_store->markComplete();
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
            inBatches(files, [&](const QString &path) { indexFile(path, QString(), true); });
            for (const QString &idea : ideas) {
                const QHash<QString, QString> known = m_store->stamps(QDir(m_folders.mediaDir).filePath(idea));
                QSet<QString> paths(known.keyBegin(), known.keyEnd());
                for (const QString &path : ideaSearchSources(m_folders, idea))
                    paths.insert(path);
                inBatches(QStringList(paths.begin(), paths.end()),
                          [&](const QString &path) { indexFile(path, known.value(path), false); });
            }
        } catch (const std::exception &e) {
            emit problem(QStringLiteral("[--] Search index could not take a change: ") + QString::fromUtf8(e.what()));
        }
    }
    emit refreshed(ticket);
}

} // namespace murvel
