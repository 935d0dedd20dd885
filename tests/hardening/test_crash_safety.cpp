// The real server program is killed (SIGKILL) at seeded random moments while it takes a stream of
// draft saves, configuration updates, uploads and job-starting requests, and is started again
// each time. After every kill: each draft is one whole version, each stored upload is whole, the
// configuration still loads with its token, the databases pass their integrity check, and the
// program starts and serves.
#include "server/test_form_body.h"
#include "support/test_http_client.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel::test;

namespace {

// kIterations is the number of kill-and-restart rounds; kDrafts is how many draft files the saves
// rotate through.
constexpr int kIterations = 8;
constexpr int kDrafts = 4;
// The token is written into the configuration and sent with every request; verifyData checks that
// it still reads back after each kill.
const QByteArray kToken = "crash-test-token-0123456789abcdefghijklmnopq";

// Large enough that a kill often lands inside a write.
QByteArray draftText(int draft, int version)
{
    // The "version N" line lets verifyData rebuild the expected text; the filler letter depends on
    // draft plus version, so draft 1 version 2 gives 'd', and neighbouring versions differ in
    // their filler bytes.
    QByteArray text = "# Crash " + QByteArray::number(draft) + "\n\nversion " + QByteArray::number(version) + "\n\n";
    return text + QByteArray(256 * 1024, char('a' + (draft + version) % 26)) + "\n";
}

QByteArray uploadPayload()
{
    QByteArray bytes(2 * 1024 * 1024, Qt::Uninitialized);
    // The bytes change with position, so a shortened or shifted upload does not compare equal to
    // the payload.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) >> 3);
    return bytes;
}

QByteArray rawRequest(const QByteArray &target, const QByteArray &contentType, const QByteArray &body)
{
    // Each request carries its own Content-Length, which lets several of them be pipelined on one
    // connection.
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray jsonRequest(const QByteArray &target, const QJsonObject &body)
{
    return rawRequest(target, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free loopback port, which the configuration then gives to the
    // server.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString integrityOf(const QString &path)
{
    // Returns "ok" when the check passes; if the database cannot be opened or read, the
    // exception's message is returned instead and fails the comparison.
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        return QString::fromStdString(db.execAndGet("PRAGMA integrity_check").getString());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

class TestCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(MURVEL_SERVER_BINARY)));
        QVERIFY(m_appDir.isValid());
        m_port = freePort();
        // The configuration is written once; the server reads it from --app-dir at each start.
        QJsonObject server{{"port", m_port}, {"bind", "127.0.0.1"}, {"auth_token", QString::fromLatin1(kToken)}};
        QFile config(QDir(m_appDir.path()).filePath("murvelbox_config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{"server", server}}).toJson());
        config.close();
        // -1 means no version of that draft has been sent yet.
        for (int draft = 0; draft < kDrafts; ++draft)
            m_versions[draft] = -1;
    }

    void cleanup()
    {
        // A server still running after a failed test is killed, so nothing is left running when
        // the next test starts.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void killedAndRestarted()
    {
        // A fixed seed makes the kill moments the same on every run.
        QRandomGenerator random(20261216);
        const QByteArray payload = uploadPayload();
        int nextVersion = 0;
        for (int iteration = 0; iteration < kIterations; ++iteration) {
            QVERIFY2(startServer(), qPrintable(QStringLiteral("start %1: %2").arg(iteration).arg(m_output)));
            // Nothing has been saved before the first round, so the data is checked only from the
            // second start on.
            if (iteration > 0)
                verifyData(payload);
            // A failed QVERIFY inside verifyData returns only from that helper; this check stops
            // the test there.
            if (QTest::currentTestFailed())
                return;

            // Requests go out pipelined, several ahead of the replies, so the kill lands while
            // the server is inside one of them.
            const qint64 killAfterMs = random.bounded(150, 2500);
            TestHttpClient client(m_port);
            QVERIFY(client.connectToServer());
            QElapsedTimer clock;
            clock.start();
            int sent = 0, answered = 0;
            // The loop keeps going until the kill time has passed and at least one reply has
            // arrived, so every round the server has handled some requests.
            while (clock.elapsed() < killAfterMs || answered == 0) {
                // Refills the pipeline so that six requests are always sent but not yet answered.
                while (sent - answered < 6) {
                    client.sendRaw(nextRequest(sent, nextVersion, payload));
                    ++sent;
                }
                const std::optional<HttpReply> reply = client.readReply(20000);
                // Any status below 500 is accepted, so client errors do not fail the round.
                QVERIFY2(reply && reply->status < 500, reply ? reply->body.constData() : "no reply");
                ++answered;
            }
            m_process.kill();
            QVERIFY(m_process.waitForFinished(10000));
            // SIGKILL gives the server no chance to finish, which QProcess reports as a crash
            // exit.
            QCOMPARE(m_process.exitStatus(), QProcess::CrashExit);
        }

        QVERIFY(startServer());
        verifyData(payload);
        TestHttpClient client(m_port);
        const HttpReply drafts = client.get("/api/drafts", {{"Authorization", "Bearer " + kToken}});
        QCOMPARE(drafts.status, 200);
        // After the last check, terminate must lead to a normal exit with code 0, showing the
        // restarted server also shuts down cleanly.
        m_process.terminate();
        QVERIFY(m_process.waitForFinished(20000));
        QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process.exitCode(), 0);
    }

private:
    bool startServer()
    {
        m_output.clear();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Earlier readyRead connections are removed so that restarting does not add a second
        // handler that would copy the output twice.
        QObject::disconnect(&m_process, nullptr, this, nullptr);
        connect(&m_process, &QProcess::readyRead, this, [this] { m_output += m_process.readAll(); });
        m_process.start(QStringLiteral(MURVEL_SERVER_BINARY), {"--app-dir", m_appDir.path(), "--no-mdns"});
        if (!m_process.waitForStarted(10000))
            return false;
        TestHttpClient probe(m_port);
        QElapsedTimer clock;
        clock.start();
        // Polls ping every 20 ms for up to 30 s, and gives up early if the process stops running.
        while (clock.elapsed() < 30000 && m_process.state() == QProcess::Running) {
            if (probe.get("/api/ping").status == 200)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // A mix: mostly draft saves, every few requests an upload, an ingest (a download job that fails
    // at once) or a configuration update.
    QByteArray nextRequest(int index, int &nextVersion, const QByteArray &payload)
    {
        // Of every 8 requests, index 3 is an upload, 5 an ingest, 7 a configuration update, and
        // the other five are draft saves.
        switch (index % 8) {
        case 3: {
            // Every other upload is an .mp4: index 3 gives clip.mp4, and index 11 gives clip.bin.
            const QByteArray name = index % 16 == 3 ? "clip.mp4" : "clip.bin"; // .mp4 queues two jobs
            const QByteArray body = formBody({textField("idea", "CRASH_IDEA"), fileField(name, payload)});
            return rawRequest("/api/media/upload", formContentType(), body);
        }
        case 5:
            return jsonRequest("/api/media/ingest", {{"url", "http://127.0.0.1:9/clip.mp4"}, {"idea", "CRASH_IDEA"}});
        case 7:
            return jsonRequest("/api/config", {{"crash_test", QJsonObject{{"counter", index}}}});
        default: {
            // Versions grow across all rounds; version 6 goes to CRASH_2.md, and m_versions keeps
            // the highest version sent for each draft.
            const int version = nextVersion++;
            const int draft = version % kDrafts;
            m_versions[draft] = std::max(m_versions[draft], version);
            return jsonRequest("/api/drafts/save", {{"filename", QStringLiteral("CRASH_%1.md").arg(draft)},
                                                     {"content", QString::fromLatin1(draftText(draft, version))}});
        }
        }
    }

    void verifyData(const QByteArray &payload)
    {
        const QDir app(m_appDir.path());
        for (int draft = 0; draft < kDrafts; ++draft) {
            QFile file(app.filePath(QStringLiteral("DRAFTS/CRASH_%1.md").arg(draft)));
            // A draft may not exist yet if the kill came before its first save was written.
            if (!file.exists())
                continue;
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            const QByteArray versionLine = text.mid(text.indexOf("version ") + 8).split('\n').value(0);
            bool ok = false;
            const int version = versionLine.toInt(&ok);
            // The version on disk may be older than the newest one sent, since a kill can drop
            // saves in flight, but it may never be newer.
            QVERIFY2(ok && version <= m_versions[draft], qPrintable(file.fileName()));
            // The whole file must equal the regenerated text for that version, so a cut-off file
            // or a mix of two versions fails.
            QVERIFY2(text == draftText(draft, version), qPrintable(QStringLiteral("torn draft ") + file.fileName()));
        }
        // Every stored upload, whatever its name, must be byte-for-byte the payload.
        QDirIterator uploads(app.filePath("MEDIA/CRASH_IDEA/original"), QDir::Files);
        while (uploads.hasNext()) {
            QFile file(uploads.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == payload, qPrintable(QStringLiteral("torn upload ") + file.fileName()));
        }
        QFile config(app.filePath("murvelbox_config.json"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QJsonDocument document = QJsonDocument::fromJson(config.readAll());
        QVERIFY2(document.isObject(), "configuration no longer JSON");
        QCOMPARE(document["server"]["auth_token"].toString().toLatin1(), kToken);
        // All three databases must exist after every kill and pass SQLite's integrity check.
        for (const char *db : {"murvelbox_jobs.db", "users.db", "sync_ledger.db"}) {
            QVERIFY2(QFile::exists(app.filePath(db)), db);
            QCOMPARE(integrityOf(app.filePath(db)), QStringLiteral("ok"));
        }
    }

    QTemporaryDir m_appDir;
    quint16 m_port = 0;
    QProcess m_process;
    QByteArray m_output;
    // The highest version sent for each draft, the newest that its file may hold.
    int m_versions[kDrafts] = {};
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"

