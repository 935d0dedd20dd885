#pragma once
// A few real servers on loopback wired into a sync topology, for the tests of whole networks.
// Cycles are run by hand, so "timers in step" and "out of step" are orders of cycles.
#include "common/atomic_file.h"
#include "support/test_server.h"
#include "sync/sync_ledger.h"
#include "sync/sync_service.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTest>
#include <QStringList>

#include <memory>
#include <vector>

namespace murvel::test {

inline sync::SyncLedger &ledgerOf(TestServer &server)
{
    return *server.server().syncLedger();
}

inline TestServer::Setup syncSetup(const QString &mode, const QString &conflictMode)
{
    TestServer::Setup setup;
    setup.editConfig = [mode, conflictMode](Json &config) {
        config["mode"] = sstr(mode);
        config["sync"] = Json{{"conflict_mode", sstr(conflictMode)}};
    };
    return setup;
}

// Pairs `caller` with `host` by PIN and registers `host` as a sync target of `caller`, as the
// companion side of the handshake would. Returns the peer token `host` issued.
inline QString pairAndRegister(TestServer &caller, TestServer &host)
{
    const QString pin = qstr(host.get("/api/sync/pin").json()["pin"].get<std::string>());
    const HttpReply paired = host.client().postJson(
        "/api/sync/pair", Json{{"pin", sstr(pin)}, {"device_id", sstr(ledgerOf(caller).deviceId())},
                               {"device_name", sstr(ledgerOf(caller).deviceName())}, {"platform", "linux"}});
    if (paired.status != 200)
        return {};
    const QString token = qstr(paired.json()["auth_token"].get<std::string>());
    caller.postJson("/api/sync/changes", Json{{"action", "pair"},
                                               {"device_id", sstr(ledgerOf(host).deviceId())},
                                               {"device_name", sstr(ledgerOf(host).deviceName())},
                                               {"token", sstr(token)},
                                               {"remote_host", "127.0.0.1"},
                                               {"remote_port", host.port()}});
    return token;
}

inline void runCycle(TestServer &server)
{
    QCoro::waitFor(server.server().syncService()->syncAll());
}

inline QString draftText(TestServer &server, const QString &name)
{
    const auto bytes = readWholeFile(server.server().draftsDir() + "/" + name);
    return bytes ? QString::fromUtf8(*bytes) : QStringLiteral("<none>");
}

// Every draft file of the server, name to text.
inline QMap<QString, QString> library(TestServer &server)
{
    QMap<QString, QString> files;
    const QDir drafts(server.server().draftsDir());
    for (const QString &name : drafts.entryList(QDir::Files))
        files.insert(name, draftText(server, name));
    return files;
}

// Every text the server holds, as a draft or as a copy.
inline QSet<QString> textsOn(TestServer &server)
{
    QSet<QString> texts;
    for (const QString &text : library(server))
        texts.insert(text);
    return texts;
}

// An upload through the dashboard's media route.
inline HttpReply uploadMedia(TestServer &server, const QByteArray &idea, const QByteArray &filename,
                             const QByteArray &bytes)
{
    const QByteArray boundary = "XyZ";
    const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\n" + idea
        + "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename
        + "\"\r\nContent-Type: text/plain\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    return server.client().request(
        "POST", "/api/media/upload",
        {{"Authorization", server.bearer()}, {"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
}

inline QString mediaFilePath(TestServer &server, const QString &relative)
{
    return server.server().mediaDir() + "/" + relative;
}

// A file written as an editor or a user would, folders made as needed. A QVERIFY inside.
inline void writeByHand(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Every media file of the server, path inside the media folder to bytes.
inline QMap<QString, QByteArray> mediaFiles(TestServer &server)
{
    QMap<QString, QByteArray> files;
    const QDir media(server.server().mediaDir());
    QDirIterator it(media.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(media.relativeFilePath(path), readWholeFile(path).value_or(QByteArray()));
    }
    return files;
}

inline Json conflictsOf(TestServer &server)
{
    return server.get("/api/sync/conflicts").json()["conflicts"];
}

inline QStringList conflictCopies(TestServer &server)
{
    return QDir(server.server().draftsDir()).entryList({QStringLiteral("*.conflict.*")}, QDir::Files);
}

class SyncNet
{
public:
    // `flushLedgers` false: ledger commits skip the disk flush, for tests that never cut the power.
    explicit SyncNet(int count, const QString &mode = QStringLiteral("hybrid"),
                     const QString &conflictMode = QStringLiteral("lww"), bool flushLedgers = true)
    {
        for (int i = 0; i < count; ++i) {
            TestServer::Setup setup = syncSetup(mode, conflictMode);
            setup.options.flushSyncLedger = flushLedgers;
            m_servers.push_back(std::make_unique<TestServer>(std::move(setup)));
        }
    }

    TestServer &operator[](int i) { return *m_servers.at(std::size_t(i)); }
    int size() const { return int(m_servers.size()); }

    // `from` calls `to` (pulls from it and pushes to it).
    bool link(int from, int to) { return !pairAndRegister((*this)[from], (*this)[to]).isEmpty(); }
    void cycle(int i) { runCycle((*this)[i]); }
    // Every server runs `rounds` cycles, in index order.
    void settle(int rounds = 4)
    {
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; i < size(); ++i)
                cycle(i);
    }
    qint64 ledgerSize(int i) { return ledgerOf((*this)[i]).maxSeq(); }
    // True when every server holds the same drafts, byte for byte.
    bool converged()
    {
        for (int i = 1; i < size(); ++i)
            if (library((*this)[i]) != library((*this)[0]))
                return false;
        return true;
    }

    HttpReply save(int i, const QString &name, const QString &text)
    {
        return (*this)[i].postJson("/api/drafts/save", Json{{"filename", sstr(name)}, {"content", sstr(text)}});
    }

private:
    std::vector<std::unique_ptr<TestServer>> m_servers;
};

// Ledgers that no longer grow after `rounds` more rounds of cycles.
inline bool ledgersStayStill(SyncNet &net, int rounds = 2)
{
    QList<qint64> before;
    for (int i = 0; i < net.size(); ++i)
        before.append(net.ledgerSize(i));
    net.settle(rounds);
    for (int i = 0; i < net.size(); ++i)
        if (net.ledgerSize(i) != before[i])
            return false;
    return true;
}

// The rows of a conflict test: each conflict mode, with either server's timer first.
inline void conflictOrderRows()
{
    QTest::addColumn<QString>("conflictMode");
    QTest::addColumn<bool>("aFirst");
    for (const char *mode : {"lww", "flag"})
        for (const bool aFirst : {true, false})
            QTest::addRow("%s, %s timer first", mode, aFirst ? "A's" : "B's") << QString::fromLatin1(mode) << aFirst;
}

// After a conflict between two texts: every server holds both (the draft and a copy whose name
// ends in ".md") and lists the conflict, unresolved under "flag", decided under "lww", where the
// servers also agree. Callers check QTest::currentTestFailed() afterwards.
inline void verifyBothTextsKept(SyncNet &net, const QString &one, const QString &other, const QString &conflictMode)
{
    const bool flag = conflictMode == QLatin1String("flag");
    for (int i = 0; i < net.size(); ++i) {
        const QStringList copies = conflictCopies(net[i]);
        QVERIFY2(!copies.isEmpty(), qPrintable(QString::number(i)));
        for (const QString &copy : copies)
            QVERIFY(copy.endsWith(QLatin1String(".md")));
        const QSet<QString> texts = textsOn(net[i]);
        QVERIFY2(texts.contains(one) && texts.contains(other), qPrintable(QString::number(i)));
        const Json conflicts = conflictsOf(net[i]);
        QVERIFY(!conflicts.empty());
        QCOMPARE(conflicts[0]["resolution"] == Json("unresolved"), flag);
    }
    if (!flag)
        QVERIFY(net.converged());
}

// Each calls the other. A QVERIFY inside: use only in a test function returning void.
inline void linkBothWays(SyncNet &net, int a, int b)
{
    QVERIFY(net.link(a, b));
    QVERIFY(net.link(b, a));
}

} // namespace murvel::test
