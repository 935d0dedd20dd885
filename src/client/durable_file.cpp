/*
 * Flushes a QFile through Qt and then through the operating system (_commit on Windows, fdatasync
 * elsewhere), counting each attempt in a process-wide atomic.
 */
#include "durable_file.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>

namespace murvel::client {
namespace {
std::atomic<quint64> g_diskFlushes{0};
}

bool flushToDisk(QFile &file)
{
    if (!file.flush())
        return false;
    // Counted once Qt's flush succeeds, even when the operating-system call then fails.
    g_diskFlushes.fetch_add(1, std::memory_order_relaxed);
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fdatasync(file.handle()) == 0;
#endif
}

quint64 diskFlushCount() { return g_diskFlushes.load(std::memory_order_relaxed); }

} // namespace murvel::client
