// File replies carry validators: a player resuming a recording that was replaced meanwhile gets
// the whole new file rather than the old file's start joined to the new one's end, and a client
// holding the current file gets 304.
#include "http/file_validators.h"
#include "http_test_server.h"
#include "support/test_http_client.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace murvel;
using namespace murvel::http;
using namespace murvel::test;

namespace {

QTemporaryDir *g_dir = nullptr;

QCoro::Task<Response> serveNamedFile(Request &request)
{
    co_return fileResponse(g_dir->filePath(request.params.value(QStringLiteral("name"))), request.headers,
                           QByteArrayLiteral("audio/mpeg"));
}

std::shared_ptr<Router> makeRouter()
{
    auto router = std::make_shared<Router>();
    router->add("GET", QStringLiteral("/files/<name>"), serveNamedFile);
    return router;
}

// Replaced as the system replaces files: a new file renamed over the old one.
void replace(const QString &name, const QByteArray &bytes)
{
    const QString path = g_dir->filePath(name);
    QFile out(path + QStringLiteral(".new"));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();
    QVERIFY(::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
}

} // namespace

class TestFileValidators : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        g_dir = m_dir.get();
        m_server = std::make_unique<HttpTestServer>(makeRouter());
        replace(QStringLiteral("clip.mp3"), "OLD-OLD-OLD-OLD");
    }
    void cleanup()
    {
        m_server.reset();
        m_dir.reset();
    }

    void answersWithItsValidators()
    {
        TestHttpClient client(m_server->port());
        const HttpReply reply = client.get("/files/clip.mp3");
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.header("ETag").startsWith('"'));
        QVERIFY(reply.header("Last-Modified").endsWith(" GMT"));
        QCOMPARE(client.get("/files/missing.mp3").status, 404);
    }

    // Each row: what the client sends beside "Range: bytes=4-", given whether the file was replaced
    // after the first reply, and what it must get.
    void resumeAndRevalidate_data()
    {
        QTest::addColumn<QByteArray>("validatorHeader");
        QTest::addColumn<bool>("useDate");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("If-Range tag, same file") << QByteArray("If-Range") << false << false << 206 << QByteArray("OLD-OLD-OLD");
        QTest::newRow("If-Range tag, replaced") << QByteArray("If-Range") << false << true << 200 << QByteArray("NEW-NEW-NEW-NEW-NEW");
        QTest::newRow("If-Range date, same file") << QByteArray("If-Range") << true << false << 206 << QByteArray("OLD-OLD-OLD");
        QTest::newRow("If-None-Match, same file") << QByteArray("If-None-Match") << false << false << 304 << QByteArray();
        QTest::newRow("If-None-Match, replaced") << QByteArray("If-None-Match") << false << true << 206 << QByteArray("NEW-NEW-NEW-NEW");
    }

    void resumeAndRevalidate()
    {
        QFETCH(QByteArray, validatorHeader);
        QFETCH(bool, useDate);
        QFETCH(bool, replaced);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestHttpClient client(m_server->port());
        const HttpReply first = client.get("/files/clip.mp3");
        QCOMPARE(first.status, 200);
        if (replaced)
            replace(QStringLiteral("clip.mp3"), "NEW-NEW-NEW-NEW-NEW");
        const QByteArray validator = useDate ? first.header("Last-Modified") : first.header("ETag");
        const HttpReply again = client.get("/files/clip.mp3", {{"Range", "bytes=4-"}, {validatorHeader, validator}});
        QCOMPARE(again.status, status);
        QCOMPARE(again.body, body);
        QCOMPARE(again.header("ETag") == first.header("ETag"), !replaced);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HttpTestServer> m_server;
};

QTEST_GUILESS_MAIN(TestFileValidators)
#include "test_file_validators.moc"
