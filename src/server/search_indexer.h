#pragma once
#include "search_documents.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace murvel {

class SearchStore;

// The writing side of the search index. It lives on its own thread with its own connection, so
// reading and indexing files never holds up requests; its owner calls it through queued calls.
class SearchIndexer : public QObject
{
    Q_OBJECT
public:
    SearchIndexer(QString databasePath, SearchFolders folders);
    ~SearchIndexer() override;

    // Opens (or rebuilds) the database, then emits opened().
    void open();
    // Compares every source file with its stamp and indexes what changed; drops what is gone.
    void refreshAll(quint64 ticket);
    // `files` are read again whatever their stamp says (a change was reported for them); the
    // transcripts and summaries of `ideas` are compared by stamp.
    void refresh(const QStringList &files, const QStringList &ideas, quint64 ticket);
    // Makes a running refresh end early (the owner is going away). Any thread.
    void requestStop() { m_stopping = true; }

signals:
    // `rebuiltBecause`: why the old file was replaced (empty when it was sound or new);
    // `failure`: the database cannot be used at all.
    void opened(const QString &rebuiltBecause, const QString &failure);
    // Everything asked up to `ticket` is in the index.
    void refreshed(quint64 ticket);
    // The index holds every file of the library (it may lag behind the latest changes).
    void built();
    void problem(const QString &message);

private:
    struct Update;
    // What `paths` ask of the index: files whose stamp differs from the known one (all of them
    // when `force`), and files the index holds that are gone.
    QList<Update> updatesFor(const QStringList &paths, const std::function<QString(const QString &)> &known, bool force) const;
    // Reads the files of `updates` and writes them, `perTransaction` files to a transaction.
    void apply(const QList<Update> &updates, qsizetype perTransaction);

    QString m_databasePath;
    SearchFolders m_folders;
    std::unique_ptr<SearchStore> m_store;
    std::atomic_bool m_stopping{false};
    QThreadPool m_reader; // reads the next files while the current ones are written
};

} // namespace murvel
