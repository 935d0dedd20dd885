// murvelbox-server under a service manager: it says READY=1 once it answers requests and
// STOPPING=1 when SIGTERM stops it, over the datagram socket named by $NOTIFY_SOCKET.
#include "backup_fixtures.h"
#include "support/test_http_client.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace murvel;
using namespace murvel::test;

namespace {

// The service manager's end: a datagram socket bound to a path, read without blocking.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(qMin<qsizetype>(name.size(), sizeof(address.sun_path) - 1)));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isBound() const { return m_bound; }

    // Every message received so far, joined.
    QByteArray received()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            m_messages.append(buffer, got).append('\n');
        }
        return m_messages;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QByteArray m_messages;
};

} // namespace

class TestServiceReady : public QObject
{
    Q_OBJECT

private slots:
    void readyOnceListeningAndStoppingOnSigterm()
    {
#if !MURVEL_HAVE_SYSTEMD
        QSKIP("built without libsystemd: the units start the server as Type=exec");
#endif
        QTemporaryDir work;
        const QString app = work.filePath("app");
        writeFile(app + "/murvelbox_config.json", R"({"server": {"port": 0, "bind": "127.0.0.1"}})");
        NotifySocket manager(work.filePath("notify"));
        QVERIFY(manager.isBound());

        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NOTIFY_SOCKET", work.filePath("notify"));
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral(MURVEL_SERVER_BIN), {"--app-dir", app, "--no-mdns"});
        QVERIFY(server.waitForStarted());

        QTRY_VERIFY_WITH_TIMEOUT(manager.received().contains("READY=1"), 60000);
        // Ready means ready: the first request after the message is answered. The port is in the
        // banner, written before the message (it may still be on its way through the pipe).
        QByteArray console;
        const QRegularExpression banner("running on port (\\d+)");
        QTRY_VERIFY_WITH_TIMEOUT(banner.match(QString::fromUtf8(console += server.readAllStandardOutput())).hasMatch(), 10000);
        const auto port = banner.match(QString::fromUtf8(console));
        QCOMPARE(TestHttpClient(quint16(port.captured(1).toUInt())).get("/api/ping").status, 200);
        QVERIFY(!manager.received().contains("STOPPING=1"));

        ::kill(pid_t(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(60000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        QVERIFY(manager.received().contains("STOPPING=1"));
    }
};

QTEST_GUILESS_MAIN(TestServiceReady)
#include "test_service_ready.moc"
