// The kernel file path on its own, over a local socket pair: full sockets, short files, peers that
// are gone, files the kernel cannot send.
#include "http/file_sender.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using murvel::http::FileSender;
using Status = FileSender::Status;

namespace {

// The fixed seed means every run writes the same bytes. The word count is rounded up and the array
// is cut back to size, so 77 bytes take 20 words and keep 77.
QByteArray randomBytes(qsizetype size)
{
    QRandomGenerator generator(21);
    QList<quint32> words((size + 3) / 4);
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

#ifdef Q_OS_LINUX
// Both ends non-blocking, as a Qt socket is.
struct SocketPair
{
    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            qFatal("no socket pair");
        for (int fd : fds)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair()
    {
        closePeer();
        closeOurs();
    }
    void closePeer() { closeFd(fds[1]); }
    void closeOurs() { closeFd(fds[0]); }
    // Sets the descriptor to -1 after closing, so a second close does nothing, as when the
    // destructor runs after closePeer.
    static void closeFd(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Everything the peer can read now.
    QByteArray drain()
    {
        QByteArray out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fds[1], buffer, sizeof(buffer));
            // A non-blocking read returns -1 once nothing is left to read and 0 once the other end
            // is closed; both end the loop.
            if (n <= 0)
                return out;
            out.append(buffer, qsizetype(n));
        }
    }

    int fds[2] = {-1, -1};
};

// True when SIGPIPE is in this thread's blocked mask or pending. The test requires neither after a
// send to a closed peer.
bool sigpipeBlockedOrPending()
{
    sigset_t mask;
    sigset_t pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    return sigismember(&mask, SIGPIPE) == 1 || sigismember(&pending, SIGPIPE) == 1;
}
#endif

} // namespace

class FileSenderTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_content;
    QFile m_file;

private slots:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("the kernel path exists on Linux only");
#endif
        // 3 MiB plus 77 bytes: more than the socket holds, and not a round size.
        m_content = randomBytes(3 * 1024 * 1024 + 77);
        m_file.setFileName(m_dir.filePath(QStringLiteral("clip.bin")));
        QVERIFY(m_file.open(QIODevice::ReadWrite));
        QCOMPARE(m_file.write(m_content), m_content.size());
        // Flushed so the bytes are in the file, where the sender reads them by descriptor, rather
        // than in QFile's buffer.
        QVERIFY(m_file.flush());
    }

#ifdef Q_OS_LINUX
    // Larger than the socket holds: the sender waits, is woken once the peer reads, and ends with
    // exactly the range.
    void sendsARangeThroughAFullSocket()
    {
        SocketPair pair;
        FileSender sender;
        QSignalSpy writable(&sender, &FileSender::writable);
        const qint64 offset = 12345;
        // Leaves 100 bytes after the range, so the sender must stop at the length rather than at
        // the end of the file.
        const qint64 length = m_content.size() - offset - 100;
        sender.begin(pair.fds[0], m_file.handle(), offset, length);
        QByteArray received;
        int waits = 0;
        Status status = sender.send();
        // Each round drains the peer so the socket turns writable, then waits for the writable
        // signal before sending again. The 10000 cap ends a sender that stays in Waiting.
        for (int i = 0; i < 10000 && status == Status::Waiting; ++i) {
            ++waits;
            received += pair.drain();
            QVERIFY(writable.wait(5000));
            status = sender.send();
        }
        QCOMPARE(status, Status::Done);
        received += pair.drain();
        QVERIFY(waits > 0);
        QCOMPARE(sender.remaining(), qint64(0));
        QVERIFY(!sender.isActive());
        QCOMPARE(received.size(), length);
        QVERIFY(received == m_content.mid(offset, length));
        QCOMPARE(m_file.pos(), m_file.size()); // the file's own position is left alone
    }

    void fileShorterThanTheRangeFails()
    {
        SocketPair pair;
        FileSender sender;
        // Starts 10 bytes before the end but asks for 1000, so the file runs out after 10.
        sender.begin(pair.fds[0], m_file.handle(), m_content.size() - 10, 1000);
        QCOMPARE(sender.send(), Status::Failed);
        QVERIFY(pair.drain() == m_content.right(10)); // what the file had, nothing more
    }

    void peerGoneFailsWithoutSignalLeftOver()
    {
        SocketPair pair;
        pair.closePeer();
        FileSender sender;
        sender.begin(pair.fds[0], m_file.handle(), 0, 1000);
        QCOMPARE(sender.send(), Status::Failed); // the default SIGPIPE action would end this process
        QVERIFY(!sigpipeBlockedOrPending());
    }

    void fileTheKernelCannotSendIsUnsupported()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        SocketPair pair;
        FileSender sender;
        sender.begin(pair.fds[0], status.handle(), 0, 10);
        QCOMPARE(sender.send(), Status::Unsupported);
        QVERIFY(pair.drain().isEmpty());
    }

    void switchedOffIsUnsupported()
    {
        SocketPair pair;
        FileSender sender;
        // The switch is static and shared by all senders, so it is turned back on before the
        // QCOMPARE. A failing QCOMPARE returns early and would leave it off for later tests.
        FileSender::setKernelSendingAllowed(false);
        sender.begin(pair.fds[0], m_file.handle(), 0, 10);
        const Status status = sender.send();
        FileSender::setKernelSendingAllowed(true);
        QCOMPARE(status, Status::Unsupported);
        QVERIFY(pair.drain().isEmpty());
    }

    void resetStopsWaiting()
    {
        SocketPair pair;
        FileSender sender;
        QSignalSpy writable(&sender, &FileSender::writable);
        sender.begin(pair.fds[0], m_file.handle(), 0, m_content.size());
        // The whole 3 MiB file cannot fit in the socket, so the first send must wait.
        QCOMPARE(sender.send(), Status::Waiting);
        sender.reset();
        // Draining makes the socket writable. With nothing waiting after reset, no writable signal
        // may follow within the 50 ms.
        pair.drain(); // the socket turns writable, but nobody waits any more
        QTest::qWait(50);
        QCOMPARE(writable.count(), 0);
        QVERIFY(!sender.isActive());
    }
#endif
};

QTEST_GUILESS_MAIN(FileSenderTest)
#include "test_file_sender.moc"
