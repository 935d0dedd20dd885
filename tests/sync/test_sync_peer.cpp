/*
 * Checks how a sync peer turns into JSON and back, and how a list of peers is kept and stored on
 * disk. Each peer test builds a sample with samplePeer, serialises it with toJson and compares the
 * dumped text, so key order and formatting are part of what is checked. fromJson is fed complete,
 * partial, null-laden and malformed objects to pin down its defaults and when it returns no value.
 * The list tests cover put replacing by device id, the active filter, save writing indented JSON
 * by replacing the file, and load reading it back, throwing on bad files.
 */
#include "sync/sync_peer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using murvel::Json;
using murvel::sync::SyncPeer;
using murvel::sync::SyncPeerList;

namespace {

// Fills every field with a non-default value, so a key that fell back to its default would show up
// as a mismatch; host can be varied to tell two peers with the same id apart.
SyncPeer samplePeer(const QString &id, const QString &host = QStringLiteral("10.0.0.5"))
{
    SyncPeer peer;
    peer.deviceId = id;
    peer.deviceName = QStringLiteral("studio-linux");
    peer.host = host;
    peer.port = 9100;
    peer.platform = QStringLiteral("linux");
    peer.token = QStringLiteral("secret-token");
    peer.lastSync = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2, 120), Qt::UTC);
    peer.active = false;
    return peer;
}

// QVERIFY returns from this void helper on failure, so a failed open marks the test failed and
// leaves the file unwritten while the caller carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSyncPeer : public QObject
{
    Q_OBJECT

private slots:
    void toJsonKeysInFieldOrder()
    {
        const Json json = samplePeer(QStringLiteral("dev-1")).toJson();
        // Dumping both sides compares text, so this checks key order as well as values; last_sync
        // is written in UTC with six fractional digits.
        const Json expected = Json::parse(R"({"device_id":"dev-1","device_name":"studio-linux","host":"10.0.0.5",
            "port":9100,"platform":"linux","token":"secret-token","last_sync":"2026-03-01T09:15:02.120000Z",
            "active":false})");
        QCOMPARE(json.dump(), expected.dump());
    }

    void toJsonWithoutTokenLeavesItOut()
    {
        const Json json = samplePeer(QStringLiteral("dev-1")).toJson(false);
        QVERIFY(!json.contains("token"));
        // Eight keys in the full form, minus the token, leaves seven.
        QCOMPARE(json.size(), std::size_t(7));
    }

    void roundTrip()
    {
        const SyncPeer peer = samplePeer(QStringLiteral("dev-1"));
        // fromJson gives an empty optional on rejection, so the first check also proves the full
        // output is accepted again.
        const std::optional<SyncPeer> back = SyncPeer::fromJson(peer.toJson());
        QVERIFY(back);
        QCOMPARE(back->toJson().dump(), peer.toJson().dump());
        // The text match alone does not compare the parsed time as a value; this checks the
        // date-time itself.
        QCOMPARE(back->lastSync, peer.lastSync);
    }

    void defaultsForMissingKeys_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // The values fromJson fills in when only device_id and host are given: empty name and
        // token, port 8004, platform unknown, the epoch for last_sync and active true.
        const QByteArray defaults = R"({"device_id":"d","device_name":"","host":"h","port":8004,"platform":"unknown",)"
                                    R"("token":"","last_sync":"1970-01-01T00:00:00.000000Z","active":true})";
        QTest::newRow("only required keys") << QByteArray(R"({"device_id":"d","host":"h"})") << defaults;
        // A JSON null counts as absent rather than as a wrong type, so every optional key falls
        // back to its default.
        QTest::newRow("nulls read as missing")
            << QByteArray(R"({"device_id":"d","host":"h","port":null,"platform":null,"token":null,)"
                          R"("last_sync":null,"active":null,"device_name":null})")
            << defaults;
        // A last_sync that cannot be parsed, or is not a string, drops to the epoch instead of
        // rejecting the peer.
        QTest::newRow("unparsable last_sync")
            << QByteArray(R"({"device_id":"d","host":"h","last_sync":"yesterday"})") << defaults;
        QTest::newRow("last_sync of another kind")
            << QByteArray(R"({"device_id":"d","host":"h","last_sync":12})") << defaults;
        // Traced: 11:15:02 at +02:00 is 09:15:02 UTC, and the fraction .120045 is kept only to
        // milliseconds, so it is written back as .120000.
        QTest::newRow("last_sync with microseconds and an offset")
            << QByteArray(R"({"device_id":"d","host":"h","last_sync":"2026-03-01T11:15:02.120045+02:00"})")
            << QByteArray(R"({"device_id":"d","device_name":"","host":"h","port":8004,"platform":"unknown",)"
                          R"("token":"","last_sync":"2026-03-01T09:15:02.120000Z","active":true})");
        QTest::newRow("extra keys ignored")
            << QByteArray(R"({"device_id":"d","host":"h","colour":"red"})") << defaults;
    }

    void defaultsForMissingKeys()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        // Each row goes through parse, fromJson and toJson, so the expected text also fixes the
        // key order of a peer built from defaults.
        const std::optional<SyncPeer> peer = SyncPeer::fromJson(Json::parse(text.toStdString()));
        QVERIFY(peer);
        QCOMPARE(QByteArray::fromStdString(peer->toJson().dump()), expected);
    }

    void badElementsRejected_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Unlike the default cases, a key present with the wrong kind of value makes the whole
        // element invalid.
        QTest::newRow("not an object") << QByteArray(R"(["d","h"])");
        QTest::newRow("device_id missing") << QByteArray(R"({"host":"h"})");
        QTest::newRow("host missing") << QByteArray(R"({"device_id":"d"})");
        QTest::newRow("device_id not text") << QByteArray(R"({"device_id":7,"host":"h"})");
        QTest::newRow("port as text") << QByteArray(R"({"device_id":"d","host":"h","port":"8004"})");
        // Too large for a port, so it is refused rather than cut down to fit.
        QTest::newRow("port out of range") << QByteArray(R"({"device_id":"d","host":"h","port":99999999999})");
        QTest::newRow("active as text") << QByteArray(R"({"device_id":"d","host":"h","active":"yes"})");
        QTest::newRow("token as number") << QByteArray(R"({"device_id":"d","host":"h","token":5})");
    }

    void badElementsRejected()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!SyncPeer::fromJson(Json::parse(text.toStdString())));
    }

    void putReplacesInPlace()
    {
        SyncPeerList list;
        list.put(samplePeer(QStringLiteral("a")));
        list.put(samplePeer(QStringLiteral("b")));
        list.put(samplePeer(QStringLiteral("c")));
        // Same id as the second peer but a new host and active flag, to tell the stored copy from
        // the old one.
        SyncPeer replacement = samplePeer(QStringLiteral("b"), QStringLiteral("10.0.0.99"));
        replacement.active = true;
        list.put(replacement);

        // Putting an existing id replaces that entry at its position, so the size stays three and
        // the order a, b, c is kept.
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.all().at(0).deviceId, QStringLiteral("a"));
        QCOMPARE(list.all().at(1).deviceId, QStringLiteral("b"));
        QCOMPARE(list.all().at(1).host, QStringLiteral("10.0.0.99"));
        QCOMPARE(list.all().at(2).deviceId, QStringLiteral("c"));
        QCOMPARE(list.find(QStringLiteral("b"))->host, QStringLiteral("10.0.0.99"));
        QVERIFY(!list.find(QStringLiteral("z")));
        // Only the replacement is active, since samplePeer leaves active false.
        QCOMPARE(list.active().size(), 1);
        QCOMPARE(list.active().first().deviceId, QStringLiteral("b"));
    }

    void saveAndLoadRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("murvelbox_peers.json"));
        SyncPeerList list;
        list.put(samplePeer(QStringLiteral("a")));
        list.put(samplePeer(QStringLiteral("b"), QStringLiteral("192.168.1.20")));
        list.save(path);

        const QByteArray saved = readFile(path);
        // The file must equal its own two-space indented re-dump, which pins the on-disk format.
        QCOMPARE(saved, QByteArray::fromStdString(Json::parse(saved.toStdString()).dump(2)));
        QVERIFY(saved.startsWith("[\n  {\n    \"device_id\": \"a\","));

        SyncPeerList loaded;
        loaded.load(path);
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.all().at(1).host, QStringLiteral("192.168.1.20"));
        // The full form, token included, is compared, so the token survives the file.
        QCOMPARE(loaded.all().at(0).toJson().dump(), list.all().at(0).toJson().dump());
        // Nothing but the file is left behind by the replacement.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("murvelbox_peers.json")});
    }

    void saveEmptyList()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("peers.json"));
        SyncPeerList().save(path);
        // An empty list still produces a file, holding just [].
        QCOMPARE(readFile(path), QByteArray("[]"));
    }

    void saveReplacesTheFileRatherThanRewritingIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("peers.json"));
        SyncPeerList list;
        list.put(samplePeer(QStringLiteral("a")));
        list.save(path);
        const QByteArray first = readFile(path);

        // A reader holding the old file keeps seeing it whole: the new text went to a new file
        // that was renamed over the old name.
        QFile reader(path);
        // The reader is opened before the second save; had save rewritten the same file, this
        // handle would read the new text.
        QVERIFY(reader.open(QIODevice::ReadOnly));
        list.put(samplePeer(QStringLiteral("b")));
        list.save(path);
        QCOMPARE(reader.readAll(), first);
        QVERIFY(readFile(path).contains("\"device_id\": \"b\""));
    }

    void saveFailureThrows()
    {
        QTemporaryDir dir;
        SyncPeerList list;
        list.put(samplePeer(QStringLiteral("a")));
        // The missing directory makes the write fail, and save reports it by throwing.
        QVERIFY_THROWS_EXCEPTION(std::exception, list.save(dir.filePath(QStringLiteral("missing/peers.json"))));
    }

    void loadMissingFileIsEmpty()
    {
        QTemporaryDir dir;
        SyncPeerList list;
        list.load(dir.filePath(QStringLiteral("absent.json")));
        // A file that does not exist is not an error; the list just stays empty.
        QCOMPARE(list.size(), 0);
    }

    void loadStopsAtBadElementKeepingEarlierPeers()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("peers.json"));
        // Traced: a and b are valid, the third element has no device_id, and c after it is never
        // reached.
        writeFile(path, R"([{"device_id":"a","host":"h1"},{"device_id":"b","host":"h2","port":8100},)"
                        R"({"host":"no-id"},{"device_id":"c","host":"h3"}])");
        SyncPeerList list;
        QVERIFY_THROWS_EXCEPTION(std::exception, list.load(path));
        // The two peers read before the bad element stay in the list after the throw.
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.all().at(1).port, 8100);
        QVERIFY(!list.find(QStringLiteral("c")));
    }

    void loadRejectsWholeFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("[{\"device_id\":");
        QTest::newRow("an object") << QByteArray(R"({"device_id":"a","host":"h"})");
        QTest::newRow("empty file") << QByteArray();
    }

    void loadRejectsWholeFile()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("peers.json"));
        writeFile(path, bytes);
        SyncPeerList list;
        try {
            list.load(path);
            QFAIL("load accepted a bad file");
        } catch (const std::exception &e) {
            // The error text must name the file for every whole-file rejection.
            QVERIFY(QString::fromUtf8(e.what()).contains(path));
        }
        // Rejecting the whole file adds nothing to the list.
        QCOMPARE(list.size(), 0);
    }

    void loadOfDuplicateIdsKeepsTheLast()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("peers.json"));
        writeFile(path, R"([{"device_id":"a","host":"h1"},{"device_id":"b","host":"h2"},{"device_id":"a","host":"h3"}])");
        SyncPeerList list;
        list.load(path);
        QCOMPARE(list.size(), 2);
        // The later a replaces the first in place, as put does, so it keeps index 0 with host h3
        // and b stays second.
        QCOMPARE(list.all().at(0).host, QStringLiteral("h3"));
    }
};

QTEST_GUILESS_MAIN(TestSyncPeer)
#include "test_sync_peer.moc"
