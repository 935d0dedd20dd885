#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace murvel {

// Notices changes in the idea library (drafts, packages, media folders, the clarification files),
// whoever makes them: our routes, jobs, sync, or an editor outside the program. Every change is
// announced once through libraryChanged(path) with the file or folder that changed; caches compare
// generation() to see whether anything changed since they were built.
//
// Linux: inotify on each watched folder (not recursive, so callers add every folder they rely on).
// The kernel queues an event before the writing call returns, so poll() at the start of a request
// sees every change that finished before it. Elsewhere, or when the system refuses a watch (the
// per-user limit), isActive() is false and callers read the files every time instead.
class LibraryWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LibraryWatcher(QObject *parent = nullptr);
    ~LibraryWatcher() override;

    bool isActive() const { return m_fd >= 0; }
    // Watches the entries of a folder. Idempotent; a folder that does not exist is skipped (its
    // parent's watch reports it when it comes).
    void watchFolder(const QString &folder);
    // Watches only the named files of a folder (the data folder also holds busy databases).
    void watchFilesIn(const QString &folder, const QStringList &names);
    // Reads the changes already queued, without waiting for the event loop.
    void poll();
    // Counts changes; a cache built at generation G is current while generation() == G.
    quint64 generation() const { return m_generation; }
    // Changes went unseen (the kernel's queue overflowed, or a folder could not be watched):
    // counts a change and tells subscribers to read the library again. Also reachable directly,
    // so the recovery can be exercised without flooding the kernel.
    void reportLostEvents();

signals:
    // "The library changed: this file (or folder)". Peer sync and search may subscribe.
    void libraryChanged(const QString &path);
    // Some changes were not reported: subscribers that track single changes must look again.
    void eventsLost();

private:
    void addWatch(const QString &folder);
    // A watched folder was removed or moved away: its parent reports the one that takes its place.
    void awaitReplacement(const QString &folder);
    // A folder appeared where a watched one was: watched from now on, and everything read again.
    void rearm(const QString &folder);
    void readEvents();
    void changed(const QString &path);
    void giveUp();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_folders;             // watch descriptor -> folder
    QSet<QString> m_wholeFolders;              // folders all of whose entries are reported
    QHash<QString, QSet<QString>> m_onlyNames; // folder -> the only names reported there
    quint64 m_generation = 0;
};

} // namespace murvel
