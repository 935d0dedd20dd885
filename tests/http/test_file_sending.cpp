// File replies over real loopback sockets, through the kernel path and the plain read path: whole
// files and ranges, slow readers, pipelining, clients that leave, files that shrink.
#include "http/byte_range.h"
#include "http/file_sender.h"
#include "http_test_server.h"
#include "support/test_http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;
using namespace murvel::http;
using namespace murvel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QTemporaryDir *g_dir = nullptr;

QString pathOf(const QString &name)
{
    return g_dir->filePath(name);
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QList<quint32> words((size + 3) / 4);
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

QByteArray sha1(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray rawGet(const QByteArray &target, const QByteArray &extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Serves the file named by the last path segment, with the Range header honoured.
QCoro::Task<Response> serveNamedFile(Request &request)
{
    const QString path = pathOf(request.params.value(QStringLiteral("name")));
    co_return fileRangeResponse(path, QFileInfo(path).size(), request.headers.value("Range"),
                                QByteArrayLiteral("application/octet-stream"));
}

std::shared_ptr<Router> makeRouter()
{
    auto router = std::make_shared<Router>();
    router->add("GET", QStringLiteral("/files/<name>"), serveNamedFile);
    router->add("GET", QStringLiteral("/small"), [](Request &) -> QCoro::Task<Response> {
        co_return Response::text(200, QByteArrayLiteral("small reply"));
    });
    return router;
}

// Open descriptors of this process that point at `path` (Linux; elsewhere nothing is counted).
int openDescriptorsOf(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == target)
            ++count;
    }
    return count;
}

// A raw client whose own buffer holds little, so the server meets a full socket again and again.
struct RawClient
{
    explicit RawClient(quint16 port, qint64 readBuffer = 64 * 1024)
    {
        socket.setReadBufferSize(readBuffer);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool connected() { return socket.waitForConnected(5000); }

    // Reads a little at a time, with the event loop running between the steps, until `total`
    // bytes arrived (all of them: -1), the connection ended or `steps` ran out.
    void readInSteps(qint64 total, int steps = 2000, int stepMs = 5)
    {
        const auto done = [&] { return total >= 0 && received.size() >= total; };
        for (int i = 0; i < steps && !done(); ++i) {
            received += socket.readAll();
            if (done() || socket.state() != QAbstractSocket::ConnectedState)
                break;
            QTest::qWait(stepMs);
        }
        received += socket.readAll();
    }

    // The end of the reply's header block, once it has arrived; -1 before.
    qsizetype headerEnd()
    {
        for (int i = 0; i < 1000 && !received.contains("\r\n\r\n"); ++i)
            readInSteps(received.size() + 1, 1);
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end < 0 ? -1 : end + 4;
    }

    QTcpSocket socket;
    QByteArray received;
};

} // namespace

class FileSendingTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_big;   // 6 MiB
    QByteArray m_other; // 3 MiB + a little, not a multiple of any chunk size

    static void usePath()
    {
        QFETCH_GLOBAL(bool, kernel);
        FileSender::setKernelSendingAllowed(kernel);
    }

    bool writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::newRow("kernel") << true;
        QTest::newRow("reads") << false;
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_dir = &m_dir;
        m_big = randomBytes(6 * kMiB, 11);
        m_other = randomBytes(3 * kMiB + 4321, 12);
        QVERIFY(writeFile(QStringLiteral("big.bin"), m_big));
        QVERIFY(writeFile(QStringLiteral("other.bin"), m_other));
    }

    void init() { usePath(); }

    void cleanupTestCase()
    {
        FileSender::setKernelSendingAllowed(true);
        g_dir = nullptr;
    }

    void wholeAndRanges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");

        QTest::newRow("whole") << QByteArray() << 0ll << 6 * kMiB;
        QTest::newRow("first byte") << QByteArray("bytes=0-0") << 0ll << 1ll;
        QTest::newRow("one MiB, aligned") << QByteArray("bytes=2097152-3145727") << 2 * kMiB << kMiB;
        QTest::newRow("odd middle") << QByteArray("bytes=12345-4012344") << 12345ll << 4000000ll;
        QTest::newRow("open end") << QByteArray("bytes=5000000-") << 5000000ll << 6 * kMiB - 5000000;
        QTest::newRow("last byte") << QByteArray("bytes=6291455-") << 6 * kMiB - 1 << 1ll;
    }

    void wholeAndRanges()
    {
        QFETCH(QByteArray, range);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const HeaderList headers = range.isEmpty() ? HeaderList() : HeaderList{{"Range", range}};
        const HttpReply reply = client.request("GET", "/files/big.bin", headers, {}, 60000);
        QCOMPARE(reply.status, range.isEmpty() ? 200 : 206);
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(length));
        QCOMPARE(reply.body.size(), length);
        QCOMPARE(sha1(reply.body), sha1(QByteArrayView(m_big).sliced(start, length)));
        // The connection carries on with a reply written through Qt's buffer.
        QCOMPARE(client.get("/small").body, QByteArray("small reply"));
        QCOMPARE(openDescriptorsOf(pathOf(QStringLiteral("big.bin"))), 0);
    }

    void slowReaderReceivesEveryByte()
    {
        // A short idle limit: a reader that keeps taking bytes is never dropped for it.
        ServerLimits limits;
        limits.idleTimeoutMs = 1000;
        HttpTestServer server(makeRouter(), limits);
        RawClient client(server.port(), 32 * 1024);
        QVERIFY(client.connected());
        client.socket.write(rawGet("/files/big.bin"));
        const qsizetype headerEnd = client.headerEnd();
        QVERIFY(headerEnd > 0);
        client.readInSteps(headerEnd + m_big.size(), 4000);
        QVERIFY(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
        const QByteArrayView body = QByteArrayView(client.received).sliced(headerEnd);
        QCOMPARE(body.size(), m_big.size());
        QCOMPARE(sha1(body), sha1(m_big));
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(server.server.connectionCount(), 1);
    }

    void pipelinedFilesArriveInOrder()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawGet("/files/big.bin") + rawGet("/small") + rawGet("/files/other.bin")
                       + rawGet("/files/big.bin", "Range: bytes=100-199\r\n") + rawGet("/files/other.bin"));
        const QList<QByteArray> expected{m_big, "small reply", m_other, m_big.mid(100, 100), m_other};
        for (const QByteArray &body : expected) {
            const auto reply = client.readReply(60000);
            QVERIFY(reply);
            QCOMPARE(reply->body.size(), body.size());
            QCOMPARE(sha1(reply->body), sha1(body));
        }
        QVERIFY(client.readAvailable(50).isEmpty()); // nothing stray after the last reply
        QVERIFY(client.isConnected());
    }

    void clientLeavingMidFileLeavesTheServerServing()
    {
        // Larger than what the kernel buffers of one connection hold; sparse, so cheap to make.
        QFile huge(pathOf(QStringLiteral("huge.bin")));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(64 * kMiB));
        huge.close();
        HttpTestServer server(makeRouter());
        std::vector<std::unique_ptr<RawClient>> leaving;
        for (int i = 0; i < 3; ++i) {
            leaving.push_back(std::make_unique<RawClient>(server.port()));
            QVERIFY(leaving.back()->connected());
            leaving.back()->socket.write(rawGet("/files/huge.bin"));
        }
        for (const auto &client : leaving)
            client->readInSteps(256 * 1024);
        QTRY_COMPARE(server.server.connectionCount(), 3);
        QCOMPARE(openDescriptorsOf(huge.fileName()), 3); // each waits on a full socket
        leaving.clear(); // closed with unread bytes: the server meets a reset connection
        QTRY_COMPARE(server.server.connectionCount(), 0);
        QCOMPARE(openDescriptorsOf(huge.fileName()), 0);

        TestHttpClient other(server.port());
        const HttpReply reply = other.request("GET", "/files/big.bin", {}, {}, 60000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(sha1(reply.body), sha1(m_big));
    }

    void fileShrinkingMidSendClosesWithoutMore()
    {
        const qint64 size = 24 * kMiB;
        const QByteArray content = randomBytes(size, 13);
        QVERIFY(writeFile(QStringLiteral("shrinking.bin"), content));
        HttpTestServer server(makeRouter());
        RawClient client(server.port());
        QVERIFY(client.connected());
        // A second request waits behind the file: it must never be answered on this connection.
        client.socket.write(rawGet("/files/shrinking.bin") + rawGet("/small"));
        client.readInSteps(kMiB);
        const qsizetype headerEnd = client.headerEnd();
        QVERIFY(headerEnd > 0);
        QVERIFY(client.received.left(headerEnd).contains("Content-Length: 25165824\r\n"));

        QFile file(pathOf(QStringLiteral("shrinking.bin")));
        QVERIFY(file.resize(2 * kMiB));
        client.readInSteps(-1, 4000);
        QCOMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        const QByteArrayView body = QByteArrayView(client.received).sliced(headerEnd);
        QVERIFY(body.size() < size);
        // What arrived is the file's own beginning: no other reply slipped into the body.
        QCOMPARE(sha1(body), sha1(QByteArrayView(content).first(body.size())));
        QTRY_COMPARE(server.server.connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(FileSendingTest)
#include "test_file_sending.moc"
