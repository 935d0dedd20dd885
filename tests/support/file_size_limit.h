#pragma once
// A full disk for one scope, for every user, root included (permissions would not stop root).
#include <csignal>
#include <sys/resource.h>

namespace murvel::test {

// While it lives, no file of this process may grow beyond `bytes` (RLIMIT_FSIZE): a write past it
// fails as on a full disk. The signal such a write raises is ignored meanwhile. Output written
// to a file (not a pipe) is cut off too while it lasts.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_active = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = m_active && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isActive() const { return m_active; }

private:
    rlimit m_saved {};
    void (*m_savedSignal)(int) = SIG_DFL;
    bool m_active = false;
};

} // namespace murvel::test
