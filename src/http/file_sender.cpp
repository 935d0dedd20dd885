#include "file_sender.h"

#ifdef Q_OS_LINUX
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <sys/sendfile.h>
#endif

namespace murvel::http {

namespace {

bool g_kernelSendingAllowed = true;

#ifdef Q_OS_LINUX
// Enough to keep a fast reader busy; small enough that one client cannot hold the loop.
constexpr qint64 kBurst = 8 * 1024 * 1024;
// The most one sendfile(2) call moves.
constexpr qint64 kMaxCall = 0x7ffff000;

// sendfile(2) has no MSG_NOSIGNAL: writing to a socket the peer has reset raises SIGPIPE, whose
// default action ends the process. The signal is blocked for the calls and a raised one is taken.
class SigpipeGuard
{
public:
    SigpipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard()
    {
        if (m_raised && !m_wasPending) {
            const timespec now{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

    void noteBrokenPipe() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
    bool m_raised = false;
};
#endif

} // namespace

FileSender::FileSender(QObject *parent)
    : QObject(parent)
{
    m_notifier.setEnabled(false);
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
        m_notifier.setEnabled(false);
        emit writable();
    });
}

void FileSender::begin(qintptr socket, int file, qint64 offset, qint64 length)
{
    m_notifier.setEnabled(false);
    if (m_notifier.socket() != socket)
        m_notifier.setSocket(socket);
    m_file = file;
    m_offset = offset;
    m_remaining = length;
    m_active = true;
    m_started = false;
}

void FileSender::reset()
{
    m_notifier.setEnabled(false);
    m_active = false;
    m_file = -1;
    m_remaining = 0;
}

void FileSender::setKernelSendingAllowed(bool allowed)
{
    g_kernelSendingAllowed = allowed;
}

FileSender::Status FileSender::send()
{
    if (!m_active)
        return Status::Failed;
#ifdef Q_OS_LINUX
    const int socket = int(m_notifier.socket());
    if (!g_kernelSendingAllowed || socket < 0 || m_file < 0)
        return Status::Unsupported;
    SigpipeGuard guard;
    qint64 burst = kBurst;
    while (m_remaining > 0 && burst > 0) {
        off_t offset = off_t(m_offset);
        const ssize_t sent = ::sendfile(socket, m_file, &offset, size_t(std::min({m_remaining, burst, kMaxCall})));
        if (sent > 0) {
            m_started = true;
            m_offset += sent;
            m_remaining -= sent;
            burst -= sent;
            continue;
        }
        if (sent == 0) // the file is shorter than the range announced
            return Status::Failed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_notifier.setEnabled(true);
            return Status::Waiting;
        }
        if (errno == EPIPE)
            guard.noteBrokenPipe();
        if (!m_started && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return Status::Unsupported;
        return Status::Failed;
    }
    if (m_remaining == 0) {
        m_active = false;
        return Status::Done;
    }
    m_notifier.setEnabled(true); // our turn is over; the notifier brings us back while it is writable
    return Status::Waiting;
#else
    return Status::Unsupported;
#endif
}

} // namespace murvel::http
