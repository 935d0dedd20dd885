// Slow and abusive clients against the real server with short injected time-outs: header
// tricklers, clients that never read their replies, event-stream clients that vanish. The server
// keeps answering everyone else, drops the abusers and releases what they held.
#include "server/test_file_helpers.h"
#include "jobs/job_queue.h"
#include "support/test_server.h"

#include <QDir>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using namespace murvel;
using namespace murvel::test;

namespace {

constexpr int kHeaderTimeoutMs = 300;
constexpr int kIdleTimeoutMs = 400;
constexpr qint64 kMediaBytes = 8 * 1024 * 1024;

TestServer::Setup shortLimits()
{
    TestServer::Setup setup;
    setup.options.limits.headerTimeoutMs = kHeaderTimeoutMs;
    setup.options.limits.idleTimeoutMs = kIdleTimeoutMs;
    setup.options.limits.closeLingerMs = 50;
    setup.options.keepaliveIntervalMs = 50;
    setup.prepareAppDir = [](const QString &appDir) {
        writeBytes(QDir(appDir).filePath("MEDIA/BIG/original/big.bin"), QByteArray(kMediaBytes, 'm'));
    };
    return setup;
}

using Sockets = std::vector<std::unique_ptr<QTcpSocket>>;

// Connections opened while the server's loop keeps running (it shares this thread), each sent
// `bytes` once connected.
Sockets connectAll(quint16 port, int count, const QByteArray &bytes)
{
    Sockets sockets;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, bytes] { raw->write(bytes); });
        socket->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(socket));
    }
    return sockets;
}

// Every connection got through (the earliest may already have been closed again).
bool noneConnecting(const Sockets &sockets)
{
    return std::none_of(sockets.begin(), sockets.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectingState || socket->state() == QAbstractSocket::HostLookupState;
    });
}

} // namespace

class TestAbusiveClients : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_ts = std::make_unique<TestServer>(shortLimits()); }
    void cleanup() { m_ts.reset(); }

    // Many connections that start a request and never finish its headers (or trickle them a
    // byte at a time) are closed after the header time-out; others are served meanwhile.
    void headerTricklersAreDropped()
    {
        Sockets tricklers = connectAll(m_ts->port(), 100, "G");
        QTRY_VERIFY(noneConnecting(tricklers));
        const QByteArray rest = "ET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (int round = 0; round < 2 * rest.size(); ++round) {
            for (auto &socket : tricklers)
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(rest.mid(round % rest.size(), 1));
            QCOMPARE(m_ts->get("/api/ping").status, 200);
            if (allClosed(tricklers))
                break;
            QTest::qWait(20);
        }
        QTRY_VERIFY_WITH_TIMEOUT(allClosed(tricklers), 10 * kHeaderTimeoutMs);
        QCOMPARE(m_ts->get("/api/ping").status, 200);
        verifyOnlyOurConnectionLeft();
    }

    // Clients that ask for a large file again and again and never read: the replies stall, the
    // connection is dropped after the idle time-out, and other clients are served throughout.
    void nonReadersAreDropped()
    {
        QByteArray requests;
        for (int i = 0; i < 8; ++i)
            requests += "GET /media/BIG/original/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_ts->bearer() + "\r\n\r\n";
        Sockets stalled = connectAll(m_ts->port(), 10, requests);
        for (auto &socket : stalled)
            socket->setReadBufferSize(4096);
        QTRY_VERIFY(noneConnecting(stalled));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(m_ts->get("/api/stats").status, 200);

        // Taking what is left: far less than was asked for, then the end of the connection.
        QTest::qWait(3 * kIdleTimeoutMs);
        for (auto &socket : stalled) {
            socket->setReadBufferSize(0);
            qint64 received = 0;
            while (socket->state() == QAbstractSocket::ConnectedState && received < 8 * kMediaBytes) {
                received += socket->readAll().size();
                socket->waitForReadyRead(2000);
            }
            received += socket->readAll().size();
            QVERIFY2(received < 8 * kMediaBytes, "the stalled connection was kept open");
            QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        }
        QCOMPARE(m_ts->get("/api/ping").status, 200);
        verifyOnlyOurConnectionLeft();
    }

    // Event-stream clients that go away, abruptly or politely, leave no job-queue listener behind.
    void vanishingEventStreamsReleaseListeners_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("reset") << true;
        QTest::newRow("close") << false;
    }

    void vanishingEventStreamsReleaseListeners()
    {
        QFETCH(bool, abort);
        JobQueue *queue = m_ts->server().jobQueue();
        QVERIFY(queue);
        const int before = queue->listenerCount();
        Sockets streams = connectAll(m_ts->port(), 50,
                                     "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_ts->bearer() + "\r\n\r\n");
        QTRY_COMPARE(queue->listenerCount(), before + 50);
        // Keepalives flow on the streams.
        QByteArray received;
        QTRY_VERIFY((received += streams.back()->readAll()).contains(": keepalive"));
        QVERIFY2(received.startsWith("HTTP/1.1 200"), received.left(200).constData());
        QCOMPARE(m_ts->get("/api/ping").status, 200);
        for (auto &socket : streams) {
            if (abort)
                socket->abort();
            else
                socket->disconnectFromHost();
        }
        QTRY_COMPARE(queue->listenerCount(), before);
        QCOMPARE(m_ts->get("/api/ping").status, 200);
        verifyOnlyOurConnectionLeft();
    }

private:
    // The server holds no connection of the abusers any more: at most the test client's own
    // keep-alive connection is open.
    void verifyOnlyOurConnectionLeft()
    {
        QTRY_VERIFY2(m_ts->server().connectionCount() <= 1,
                     qPrintable(QStringLiteral("%1 connections open").arg(m_ts->server().connectionCount())));
    }

    static bool allClosed(const Sockets &sockets)
    {
        for (const auto &socket : sockets) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->readAll();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    }

    std::unique_ptr<TestServer> m_ts;
};

QTEST_GUILESS_MAIN(TestAbusiveClients)
#include "test_abusive_clients.moc"
