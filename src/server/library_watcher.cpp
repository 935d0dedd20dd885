#include "library_watcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace murvel {

#ifdef Q_OS_LINUX

namespace {

// Writes, creations, removals and renames inside the folder, and the folder itself going away.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

LibraryWatcher::LibraryWatcher(QObject *parent)
    : QObject(parent)
    , m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &LibraryWatcher::readEvents);
}

LibraryWatcher::~LibraryWatcher()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void LibraryWatcher::addWatch(const QString &folder)
{
    if (m_fd < 0)
        return;
    // Asked again for a folder already watched, the system answers with the same descriptor; a
    // folder made anew under the same name gets a new one.
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kFolderEvents);
    if (wd >= 0) {
        m_folders.insert(wd, folder);
        return;
    }
    // A folder that is not there (yet) is seen through its parent; anything else (the watch limit)
    // means changes could go unseen, so callers go back to reading the files.
    if (errno != ENOENT && errno != ENOTDIR)
        giveUp();
}

void LibraryWatcher::giveUp()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folders.clear();
    reportLostEvents();
}

void LibraryWatcher::poll()
{
    readEvents();
}

void LibraryWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    while (m_fd >= 0) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: nothing more queued
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                reportLostEvents();
                continue;
            }
            const QString folder = m_folders.value(event->wd);
            if (folder.isEmpty())
                continue;
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // A moved folder's watch would report under its old name: drop it; the parent's
                // event leads the next walk to the new place.
                if (event->mask & IN_MOVE_SELF) {
                    inotify_rm_watch(m_fd, event->wd);
                    m_folders.remove(event->wd);
                }
                changed(folder);
                awaitReplacement(folder);
                continue;
            }
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (!name.isEmpty() && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                const QString path = folder + QLatin1Char('/') + name;
                if (m_wholeFolders.contains(path))
                    rearm(path);
            }
            const auto only = m_onlyNames.constFind(folder);
            if (only != m_onlyNames.cend() && !only->contains(name))
                continue;
            changed(name.isEmpty() ? folder : folder + QLatin1Char('/') + name);
        }
    }
}

void LibraryWatcher::awaitReplacement(const QString &folder)
{
    if (!m_wholeFolders.contains(folder))
        return;
    const QFileInfo place(folder);
    const QString parent = place.path();
    if (!m_wholeFolders.contains(parent)) {
        m_onlyNames[parent].insert(place.fileName());
        addWatch(parent);
    }
    // The new folder may have come before the parent was watched.
    if (place.isDir())
        rearm(folder);
}

void LibraryWatcher::rearm(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return;
    addWatch(folder);
    // What the new folder holds was never reported one by one.
    reportLostEvents();
}

#else

LibraryWatcher::LibraryWatcher(QObject *parent) : QObject(parent) {}
LibraryWatcher::~LibraryWatcher() = default;
void LibraryWatcher::addWatch(const QString &) {}
void LibraryWatcher::giveUp() {}
void LibraryWatcher::poll() {}
void LibraryWatcher::readEvents() {}
void LibraryWatcher::awaitReplacement(const QString &) {}
void LibraryWatcher::rearm(const QString &) {}

#endif

void LibraryWatcher::watchFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    m_onlyNames.remove(clean);
    m_wholeFolders.insert(clean);
    addWatch(clean);
}

void LibraryWatcher::watchFilesIn(const QString &folder, const QStringList &names)
{
    const QString clean = QDir::cleanPath(folder);
    if (m_wholeFolders.contains(clean))
        return; // everything in it is reported already
    QSet<QString> &only = m_onlyNames[clean];
    for (const QString &name : names)
        only.insert(name);
    addWatch(clean);
}

void LibraryWatcher::reportLostEvents()
{
    changed(QString()); // something changed, unknown what
    emit eventsLost();
}

void LibraryWatcher::changed(const QString &path)
{
    ++m_generation;
    emit libraryChanged(path);
}

} // namespace murvel
