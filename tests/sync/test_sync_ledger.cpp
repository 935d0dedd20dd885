// The ledger database: schema and identity, ledger entries, change log, peers, conflicts and
// offline drafts, on real SQLite files.
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "sync/sync_ledger.h"
#include "sync/sync_time.h"

#include <SQLiteCpp/Database.h>

#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::sync;

namespace {

// The fixed-width UTC form: a four-digit year, exactly six fraction digits and a closing Z.
// Because every matching time has the same width, plain text order matches time order, and each
// time the ledger writes is checked against it.
const QRegularExpression kIsoForm(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$"));

// Builds a system_clock point from microseconds since the epoch; a negative count gives a time
// before 1970, as the last row of isoTimestampForm_data uses.
std::chrono::system_clock::time_point atMicros(qint64 micros)
{
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

// Keeps the rows' order, so comparisons also check the order the ledger returns; at() throws on a
// row without "seq", which fails the test instead of yielding a default.
QList<qint64> seqsOf(const Json &rows)
{
    QList<qint64> seqs;
    for (const Json &row : rows)
        seqs.append(row.at("seq").get<qint64>());
    return seqs;
}

// Both ends are included, e.g. range(101, 600) gives 500 values; it is empty when first is greater
// than last.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> values;
    for (qint64 v = first; v <= last; ++v)
        values.append(v);
    return values;
}

} // namespace

class TestSyncLedger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void isoTimestampForm_data();
    void isoTimestampForm();
    void timestampsCompareAsTimes_data();
    void timestampsCompareAsTimes();
    void deviceName_data();
    void deviceName();

    void opensSchemaAndKeepsIdentity();
    void recordsEntries();
    void emptyLedger();
    void unsyncedAndMarked();
    void unsyncedIsCappedAtLowestSeqs();
    void syncedToMustBeAnObject();
    void changeLog();
    void peersAddRemoveReAdd();
    void peerTokensAreHashedAtRest();
    void legacyClearTokenIsAcceptedAndRewritten();
    void conflicts();
    void offlineDrafts();
    void closedLedgerThrows();
    void nestedTransactionTakesBackOnlyItsOwnWrites();
    void changeLogLookupsUseAnIndex();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("sync_ledger.db")); }
    // A second connection for setting up rows the operations cannot write and reading raw columns.
    Json raw(const std::string &sql, const Json &params = Json::array());

    // Created anew in init, so every test starts on an empty database file of its own.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The ledger under test; it opens the file inside m_dir, so it has to be destroyed before the
    // directory.
    std::unique_ptr<SyncLedger> m_ledger;
};

// Opens a fresh connection on each call, read-write without create, so it sees only what the
// ledger has committed and throws if the file is missing; params bind in order to the ? marks.
Json TestSyncLedger::raw(const std::string &sql, const Json &params)
{
    SQLite::Database db(path().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement statement(db, sql);
    bindValues(statement, params);
    return allRows(statement);
}

void TestSyncLedger::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Opening the ledger on a new path creates the schema and the device identity that the tests
    // read back.
    m_ledger = std::make_unique<SyncLedger>(path());
}

void TestSyncLedger::cleanup()
{
    // The order matters: the ledger closes its database before the temporary directory deletes the
    // file under it.
    m_ledger.reset();
    m_dir.reset();
}

void TestSyncLedger::isoTimestampForm_data()
{
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("expected");
    const qint64 base = 1772356502LL * 1000000; // 2026-03-01T09:15:02Z
    // One width for every time: a text sort is then a time sort.
    QTest::newRow("whole second") << base << "2026-03-01T09:15:02.000000Z";
    // 120000 microseconds is 0.12 s; it must be written as .120000, not cut short to .120 or .12.
    QTest::newRow("milliseconds only") << base + 120000 << "2026-03-01T09:15:02.120000Z";
    QTest::newRow("microseconds") << base + 120045 << "2026-03-01T09:15:02.120045Z";
    QTest::newRow("one microsecond") << base + 1 << "2026-03-01T09:15:02.000001Z";
    QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000000Z";
    // One microsecond before the epoch lands in the previous second as .999999, so the conversion
    // must round down, not toward zero.
    QTest::newRow("before 1970") << qint64(-1) << "1969-12-31T23:59:59.999999Z";
}

void TestSyncLedger::isoTimestampForm()
{
    QFETCH(qint64, micros);
    QFETCH(QString, expected);
    QCOMPARE(isoTimestamp(atMicros(micros)), expected);
    // Only rows on a whole millisecond go through the QDateTime overload as well, since QDateTime
    // holds milliseconds; base + 120045 is skipped, base + 120000 is not.
    if (micros % 1000 == 0) {
        // The +05:30 offset checks that a non-UTC QDateTime is turned into UTC before formatting,
        // giving the same text as the UTC input.
        const auto local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC)
                               .toOffsetFromUtc(5 * 3600 + 1800);
        QCOMPARE(isoTimestamp(local), expected);
    }
    // Also checks that the current time comes out in the fixed form; the actual text is printed if
    // it does not.
    QVERIFY2(kIsoForm.match(nowIso()).hasMatch(), qPrintable(nowIso()));
}

void TestSyncLedger::timestampsCompareAsTimes_data()
{
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QString>("later");
    // Older servers drop zero microseconds; as text "…120Z" sorts after "…120045Z".
    QTest::newRow("short form before a microsecond later")
        << "2026-03-01T09:15:02.120Z" << "2026-03-01T09:15:02.120045Z";
    // Read as times, .121 is 121000 microseconds, one more than .120999, whatever the text widths.
    QTest::newRow("fixed form before the next millisecond, short")
        << "2026-03-01T09:15:02.120999Z" << "2026-03-01T09:15:02.121Z";
    QTest::newRow("fixed forms") << "2026-03-01T09:15:02.120000Z" << "2026-03-01T09:15:02.120001Z";
    QTest::newRow("no fraction") << "2026-03-01T09:15:02Z" << "2026-03-01T09:15:02.000001Z";
    // 10:15:02.500 at +01:00 is 09:15:02.500000 UTC, one microsecond before the later value, so
    // the offset must be applied before comparing.
    QTest::newRow("offset") << "2026-03-01T10:15:02.500+01:00" << "2026-03-01T09:15:02.500001Z";
    // A time with no zone is read as UTC, so it compares just as 09:15:02.500000Z would.
    QTest::newRow("no zone is UTC") << "2026-03-01T09:15:02.5" << "2026-03-01T09:15:02.500001Z";
    // Text that is not a time at all is expected to compare before even the epoch; timestampMicros
    // gives no value for it, so the fixed-width checks below are skipped for this row.
    QTest::newRow("garbage before any time") << "yesterday" << "1970-01-01T00:00:00.000Z";
}

void TestSyncLedger::timestampsCompareAsTimes()
{
    QFETCH(QString, earlier);
    QFETCH(QString, later);
    // Both directions are checked, so the comparison has to be antisymmetric, not only true in one
    // order.
    QVERIFY(compareTimestamps(earlier, later) < 0);
    QVERIFY(compareTimestamps(later, earlier) > 0);
    QCOMPARE(compareTimestamps(later, later), 0);
    // The short and the fixed form of the same instant compare equal.
    QCOMPARE(compareTimestamps(QStringLiteral("2026-03-01T09:15:02.120Z"), QStringLiteral("2026-03-01T09:15:02.120000Z")), 0);
    // Rewritten in the fixed form, the text order is the time order (what SQL queries rely on).
    if (timestampMicros(earlier)) {
        // Only reached when earlier parses; the rewritten text has to match kIsoForm and keep the
        // same order as the times.
        QVERIFY(kIsoForm.match(fixedWidthTimestamp(earlier)).hasMatch());
        QVERIFY(fixedWidthTimestamp(earlier) < fixedWidthTimestamp(later));
    }
}

void TestSyncLedger::deviceName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("expected");
    // A trailing ".local" is dropped and the platform is joined with a hyphen; the later rows show
    // that other suffixes, and ".local" in the middle, are kept.
    QTest::newRow("mdns name") << "box.local" << "linux" << "box-linux";
    QTest::newRow("windows") << "studio.local" << "windows" << "studio-windows";
    QTest::newRow("plain") << "box" << "linux" << "box-linux";
    QTest::newRow("other domain kept") << "box.localdomain" << "linux" << "box.localdomain-linux";
    QTest::newRow("suffix only at the end") << "a.local.lan" << "linux" << "a.local.lan-linux";
    // An empty host name becomes "unknown", so the name never starts with a bare hyphen.
    QTest::newRow("no host name") << "" << "linux" << "unknown-linux";
}

void TestSyncLedger::deviceName()
{
    QFETCH(QString, host);
    QFETCH(QString, platform);
    QFETCH(QString, expected);
    QCOMPARE(buildDeviceName(host, platform), expected);
}

void TestSyncLedger::opensSchemaAndKeepsIdentity()
{
    // Lists the schema's objects in rowid order and leaves out SQLite's internal ones, so the
    // check below fixes both the set of tables and indexes and the order they are created in.
    const Json objects = raw("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                             "ORDER BY rowid");
    QStringList names;
    for (const Json &object : objects)
        names << jsonString(object, "name");
    // Any table or index added to, renamed in or reordered in the schema has to be reflected in
    // this list.
    QCOMPARE(names, QStringList({"device", "changes", "peers", "idx_changes_timestamp",
                                 "idx_changes_entity", "sync_ledger", "idx_sync_ledger_entity", "idx_sync_ledger_device",
                                 "sync_conflicts", "offline_drafts",
                                 "idx_offline_drafts_flushed", "sync_origins", "disk_files",
                                 "sync_push_cursors"}));
    // The database is expected to be in write-ahead-log mode once the ledger has opened it.
    QCOMPARE(raw("PRAGMA journal_mode")[0]["journal_mode"], "wal");

    // A lower-case version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    static const QRegularExpression uuid(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QVERIFY2(uuid.match(m_ledger->deviceId()).hasMatch(), qPrintable(m_ledger->deviceId()));
#ifdef Q_OS_LINUX
    QCOMPARE(platformWord(), QStringLiteral("linux"));
#endif
    // At first open the name is derived from the host and the platform word, through the same
    // function deviceName() tests.
    QCOMPARE(m_ledger->deviceName(), buildDeviceName(QSysInfo::machineHostName(), platformWord()));
    // Exactly one device row exists, holding the platform and a creation time.
    const Json device = raw("SELECT * FROM device");
    QCOMPARE(device.size(), 1u);
    QCOMPARE(jsonString(device[0], "platform"), platformWord());
    QVERIFY(!device[0]["created_at"].is_null());

    // The identity is fixed at first open, even when the stored name no longer matches the host.
    const QString id = m_ledger->deviceId();
    // The ledger is closed first, so the reopen below has to take its identity from the stored
    // row.
    m_ledger.reset();
    raw("UPDATE device SET device_name = 'renamed-linux'");
    m_ledger = std::make_unique<SyncLedger>(path());
    // The id survives the reopen and the edited name is read back as it is, not rebuilt from the
    // host.
    QCOMPARE(m_ledger->deviceId(), id);
    QCOMPARE(m_ledger->deviceName(), QStringLiteral("renamed-linux"));
    // Reopening does not add a second device row.
    QCOMPARE(raw("SELECT COUNT(*) AS n FROM device")[0]["n"], 1);
    QCOMPARE(m_ledger->path(), path());
}

void TestSyncLedger::recordsEntries()
{
    // Seqs start at 1 in a fresh file and rise by one per entry across all entity types, as first,
    // second and other show.
    const qint64 first = m_ledger->recordSyncEntry("create", "IDEA.md", "draft",
                                                   Json{{"content", "# Idea"}, {"n", 1}});
    // The extras fill the optional columns and can set a device id other than this device's;
    // without them checksum and size_bytes stay NULL.
    LedgerEntryExtras extras;
    extras.checksum = QStringLiteral("12_1700000000000");
    extras.originDeviceId = QStringLiteral("peer-b");
    extras.sizeBytes = 12;
    const qint64 second = m_ledger->recordSyncEntry("update", "IDEA.md", "draft", Json::object(), extras);
    const qint64 other = m_ledger->recordSyncEntry("create", "clip.mp4", "media", Json::object());
    QCOMPARE(first, 1);
    QCOMPARE(second, 2);
    QCOMPARE(other, 3);
    QCOMPARE(m_ledger->maxSeq(), 3);

    // After seq 0 with a limit of 500 returns every row, in seq order.
    const Json rows = m_ledger->getLedgerAfter(0, 500);
    QCOMPARE(rows.size(), 3u);
    const Json &row = rows[0];
    QStringList columns;
    for (const auto &[key, value] : row.items())
        columns << qstr(key);
    // The key order of a row is compared along with the set of keys.
    QCOMPARE(columns, QStringList({"seq", "device_id", "entity_type", "entity_id", "action",
                                   "timestamp", "checksum", "size_bytes", "metadata", "synced_to"}));
    QCOMPARE(jsonString(row, "device_id"), m_ledger->deviceId());
    // Metadata is stored as compact JSON text, not as a nested object, and synced_to starts as the
    // text "{}".
    QCOMPARE(row["metadata"], R"({"content":"# Idea","n":1})");
    QCOMPARE(row["synced_to"], "{}");
    QVERIFY(row["checksum"].is_null());
    QVERIFY(row["size_bytes"].is_null());
    QVERIFY(kIsoForm.match(jsonString(row, "timestamp")).hasMatch());
    // The second entry keeps the origin device from its extras instead of this device's id.
    QCOMPARE(rows[1]["device_id"], "peer-b");
    QCOMPARE(rows[1]["checksum"], "12_1700000000000");
    QCOMPARE(rows[1]["size_bytes"], 12);

    // After seq 1 with a limit of 1 gives only seq 2.
    QCOMPARE(seqsOf(m_ledger->getLedgerAfter(1, 1)), QList<qint64>({2}));
    const auto latest = m_ledger->getLatestLedgerEntry("draft", "IDEA.md");
    QVERIFY(latest);
    // The newest entry for IDEA.md is the update at seq 2; lookups use both type and id, so the
    // same name under another type finds nothing.
    QCOMPARE(latest->at("seq"), 2);
    QVERIFY(!m_ledger->getLatestLedgerEntry("package", "IDEA.md"));
}

void TestSyncLedger::emptyLedger()
{
    // Every query on an empty file gives zero or an empty array rather than throwing.
    QCOMPARE(m_ledger->maxSeq(), 0);
    QCOMPARE(m_ledger->getLedgerAfter(0, 500), Json::array());
    QCOMPARE(m_ledger->getUnsyncedFor("peer-b"), Json::array());
    QCOMPARE(m_ledger->getChangesSince(std::nullopt), Json::array());
    QCOMPARE(m_ledger->changeCount(), 0);
    QCOMPARE(m_ledger->getPeers(), Json::array());
    QCOMPARE(m_ledger->getUnresolvedConflicts(), Json::array());
    QCOMPARE(m_ledger->unflushedDraftCount(), 0);
}

void TestSyncLedger::unsyncedAndMarked()
{
    for (int i = 0; i < 3; ++i)
        m_ledger->recordSyncEntry("update", QStringLiteral("N%1.md").arg(i), "draft", Json::object());

    // Seq 99 does not exist and is passed over; the list's order does not matter.
    m_ledger->markLedgerBatchSyncedTo({2, 1, 99}, "B");
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("B")), QList<qint64>({3}));
    // Marks are kept per device, so C still sees all three entries.
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("C")), QList<qint64>({1, 2, 3}));

    // One time for the whole batch.
    const Json marked = raw("SELECT synced_to FROM sync_ledger WHERE seq IN (1, 2) ORDER BY seq");
    // Both rows marked in one call carry the same time under B.
    const Json one = Json::parse(marked[0]["synced_to"].get<std::string>());
    QCOMPARE(one, Json::parse(marked[1]["synced_to"].get<std::string>()));
    QVERIFY(kIsoForm.match(jsonString(one, "B")).hasMatch());

    // Marking again replaces B's time and keeps other devices' marks.
    raw("UPDATE sync_ledger SET synced_to = ? WHERE seq = 1",
        Json::array({R"({"C":"2020-01-01T00:00:00.000Z","B":"2020-01-01T00:00:00.000Z"})"}));
    // Marking again replaces only B's key: C's old mark stays, and the new fixed-width time sorts
    // after the old one as text.
    m_ledger->markLedgerBatchSyncedTo({1}, "B");
    const Json again = Json::parse(raw("SELECT synced_to FROM sync_ledger WHERE seq = 1")[0]["synced_to"]
                                       .get<std::string>());
    QCOMPARE(again.size(), 2u);
    QCOMPARE(again["C"], "2020-01-01T00:00:00.000Z");
    QVERIFY(again["B"] > "2020-01-01T00:00:00.000Z");
    // Seq 1 now carries a mark for C from the raw update, so C misses only 2 and 3.
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("C")), QList<qint64>({2, 3}));
}

void TestSyncLedger::unsyncedIsCappedAtLowestSeqs()
{
    // Writes 1200 rows in one statement, bypassing recordSyncEntry, to go well past the 500-row
    // cap.
    raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO sync_ledger (device_id, entity_type, entity_id, action, timestamp, metadata) "
        "SELECT 'dev', 'draft', 'N' || i || '.md', 'create', '2026-01-01T00:00:00.000Z', '{}' FROM n");
    QCOMPARE(m_ledger->maxSeq(), 1200);
    // The cap is 500 rows, lowest seqs first.
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("B")), range(1, 500));

    // The cap counts collected rows, not rows read.
    m_ledger->markLedgerBatchSyncedTo(range(1, 100), "B");
    // After B's mark on 1 to 100 it still gets a full 500 rows, 101 to 600, so marked rows are
    // skipped before they count toward the cap; C is unaffected.
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("B")), range(101, 600));
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("C")), range(1, 500));
}

void TestSyncLedger::syncedToMustBeAnObject()
{
    m_ledger->recordSyncEntry("create", "A.md", "draft", Json::object());
    m_ledger->recordSyncEntry("create", "B.md", "draft", Json::object());

    // NULL reads as no marks.
    raw("UPDATE sync_ledger SET synced_to = NULL WHERE seq = 1");
    // A NULL synced_to counts as an object with no marks, and marking it afterwards writes an
    // object.
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("B")), QList<qint64>({1, 2}));
    m_ledger->markLedgerBatchSyncedTo({1}, "B");
    QCOMPARE(seqsOf(m_ledger->getUnsyncedFor("B")), QList<qint64>({2}));

    // An array, text that is not JSON, and a JSON string all make both reading and marking throw,
    // rather than being taken as no marks.
    for (const char *bad : {"[1]", "not json", "\"text\""}) {
        raw("UPDATE sync_ledger SET synced_to = ? WHERE seq = 2", Json::array({bad}));
        QVERIFY_THROWS_EXCEPTION(std::exception, m_ledger->getUnsyncedFor("C"));
        QVERIFY_THROWS_EXCEPTION(std::exception, m_ledger->markLedgerBatchSyncedTo({2}, "C"));
    }
    // The failed marks leave the last bad value as it was instead of overwriting it.
    QCOMPARE(raw("SELECT synced_to FROM sync_ledger WHERE seq = 2")[0]["synced_to"], "\"text\"");
}

void TestSyncLedger::changeLog()
{
    // The change log is a separate table from sync_ledger, with its own count and rows.
    m_ledger->insertChange("create", "draft", "A.md", Json{{"content", "a"}});
    m_ledger->insertChange("update", "draft", "B.md", Json::object());
    m_ledger->insertChange("delete", "draft", "C.md", Json::object());
    QCOMPARE(m_ledger->changeCount(), 3);

    const Json all = m_ledger->getChangesSince(std::nullopt);
    QCOMPARE(all.size(), 3u);
    QCOMPARE(jsonString(all[0], "device_id"), m_ledger->deviceId());
    QCOMPARE(all[0]["action"], "create");
    QCOMPARE(all[0]["entity_type"], "draft");
    QCOMPARE(all[0]["entity_id"], "A.md");
    // data_hash stays NULL when insertChange is given none.
    QVERIFY(all[0]["data_hash"].is_null());
    QCOMPARE(all[0]["metadata"], R"({"content":"a"})");
    QCOMPARE(all[0]["synced_to"], "{}");
    QVERIFY(kIsoForm.match(jsonString(all[0], "timestamp")).hasMatch());

    // Fixed times so the text comparison is what is tested; C is newer than B but has a lower id.
    raw("UPDATE changes SET timestamp = CASE id WHEN 1 THEN '2026-03-01T09:00:00.000000Z' "
        "WHEN 2 THEN '2026-03-01T09:00:00.500100Z' ELSE '2026-03-01T10:00:00.000000Z' END");
    // Turns rows into their entity ids in the order returned, so the checks cover order as well as
    // membership.
    const auto ids = [](const Json &rows) {
        QStringList names;
        for (const Json &row : rows)
            names << jsonString(row, "entity_id");
        return names;
    };
    // The bound is exclusive: A, at exactly 09:00:00, is left out, while B at .500100 and C at
    // 10:00 come back, in id order.
    QCOMPARE(ids(m_ledger->getChangesSince(QStringLiteral("2026-03-01T09:00:00.000Z"))),
             QStringList({"B.md", "C.md"}));
    // C is exactly at the bound, so nothing is newer.
    QCOMPARE(ids(m_ledger->getChangesSince(QStringLiteral("2026-03-01T10:00:00.000000Z"))), QStringList());
    // An older peer asks in its shorter form; as text "…500Z" sorts after "…500100Z".
    QCOMPARE(ids(m_ledger->getChangesSince(QStringLiteral("2026-03-01T09:00:00.500Z"))), QStringList({"B.md", "C.md"}));

    // B gets a mark for peer-b only; the other rows keep "{}".
    raw("UPDATE changes SET synced_to = '{\"peer-b\":\"2026-03-01T11:00:00.000Z\"}' WHERE id = 2");
    // With a device given, changes already marked for it drop out: B is left out for peer-b but
    // kept for peer-c, and the time bound still applies.
    QCOMPARE(ids(m_ledger->getChangesSince(std::nullopt, QStringLiteral("peer-b"))),
             QStringList({"A.md", "C.md"}));
    QCOMPARE(ids(m_ledger->getChangesSince(QStringLiteral("2026-03-01T09:00:00.000Z"),
                                           QStringLiteral("peer-c"))),
             QStringList({"B.md", "C.md"}));
}

void TestSyncLedger::peersAddRemoveReAdd()
{
    // dev-a comes first below although it is added second, so getPeers sorts its list instead of
    // keeping the order of insertion.
    m_ledger->addPeer("dev-z", "zed-linux", "192.168.1.9", 8004, "token-z");
    m_ledger->addPeer("dev-a", "alpha-windows", "10.0.0.2", 9000, "token-a-1");
    Json peers = m_ledger->getPeers();
    QCOMPARE(peers.size(), 2u);
    QCOMPARE(peers[0]["device_name"], "alpha-windows");
    QCOMPARE(peers[0]["host"], "10.0.0.2");
    QCOMPARE(peers[0]["port"], 9000);
    // A new peer is not a parent, has status "paired" and no last sync.
    QCOMPARE(peers[0]["is_parent"], 0);
    QCOMPARE(peers[0]["status"], "paired");
    QVERIFY(peers[0]["last_sync"].is_null());
    QVERIFY(peers[0].contains("auth_token"));

    // Sets last_sync to the current time in the fixed form.
    m_ledger->updatePeerLastSync("dev-a");
    QVERIFY(kIsoForm.match(jsonString(m_ledger->getPeers()[0], "last_sync")).hasMatch());

    // Removal keeps the row with status "removed": it disappears from getPeers and its token stops
    // matching, while other peers are unaffected.
    m_ledger->removePeer("dev-a");
    peers = m_ledger->getPeers();
    QCOMPARE(peers.size(), 1u);
    QCOMPARE(peers[0]["device_id"], "dev-z");
    QCOMPARE(raw("SELECT status FROM peers WHERE device_id = 'dev-a'")[0]["status"], "removed");
    QVERIFY(!m_ledger->isPeerToken("token-a-1"));
    QVERIFY(m_ledger->isPeerToken("token-z"));

    // Pairing again revives the row with the new token only and forgets the last sync.
    m_ledger->addPeer("dev-a", "alpha-windows", "10.0.0.3", 8004, "token-a-2");
    // Pairing again reuses the same row: new host and port, status "paired", last_sync cleared,
    // and only the new token accepted.
    peers = m_ledger->getPeers();
    QCOMPARE(peers.size(), 2u);
    QCOMPARE(peers[0]["status"], "paired");
    QCOMPARE(peers[0]["host"], "10.0.0.3");
    QVERIFY(peers[0]["last_sync"].is_null());
    QVERIFY(m_ledger->isPeerToken("token-a-2"));
    QVERIFY(!m_ledger->isPeerToken("token-a-1"));
}

void TestSyncLedger::peerTokensAreHashedAtRest()
{
    const QString token = generateToken();
    m_ledger->addPeer("dev-a", "alpha-linux", "127.0.0.1", 8004, token);
    const QString stored = jsonString(m_ledger->getPeers()[0], "auth_token");
    // The stored value is the SHA-256 hex of the token's UTF-8 bytes, so the clear token is never
    // on disk.
    QCOMPARE(stored, sha256Hex(token.toUtf8()));
    QVERIFY(!stored.contains(token));

    QVERIFY(m_ledger->isPeerToken(token));
    // A token one character short does not match; only the exact token does.
    QVERIFY(!m_ledger->isPeerToken(token.chopped(1)));
    QVERIFY(!m_ledger->isPeerToken(stored)); // the hash itself opens nothing
    // An empty token never matches.
    QVERIFY(!m_ledger->isPeerToken(QString()));
}

void TestSyncLedger::legacyClearTokenIsAcceptedAndRewritten()
{
    // Inserted straight into the table with tokens in clear and one empty, as rows written before
    // tokens were hashed.
    raw("INSERT INTO peers (device_id, device_name, host, auth_token) VALUES "
        "('old', 'old-linux', '127.0.0.1', 'clear-token'), "
        "('gone', 'gone-linux', '127.0.0.1', 'gone-token'), "
        "('blank', 'blank-linux', '127.0.0.1', '')");
    raw("UPDATE peers SET status = 'removed' WHERE device_id = 'gone'");
    const auto storedFor = [this](const char *id) {
        return jsonString(raw("SELECT auth_token FROM peers WHERE device_id = ?", Json::array({id}))[0],
                          "auth_token");
    };

    // A token that matches no peer leaves the clear values as they are.
    QVERIFY(!m_ledger->isPeerToken("other-token"));
    QCOMPARE(storedFor("old"), QStringLiteral("clear-token"));

    // A match on a clear token rewrites it as its hash, and the same token keeps matching
    // afterwards.
    QVERIFY(m_ledger->isPeerToken("clear-token"));
    QCOMPARE(storedFor("old"), sha256Hex("clear-token"));
    QVERIFY(m_ledger->isPeerToken("clear-token"));

    // A removed peer's clear token neither matches nor gets rewritten.
    QVERIFY(!m_ledger->isPeerToken("gone-token"));
    QCOMPARE(storedFor("gone"), QStringLiteral("gone-token"));
    // The peer with the empty stored token cannot be matched with an empty string.
    QVERIFY(!m_ledger->isPeerToken(QString()));
}

void TestSyncLedger::conflicts()
{
    ConflictRecord first;
    first.conflictFile = "IDEA_CONFLICT_1.md";
    first.entityId = "IDEA.md";
    first.entityType = "draft";
    first.localChecksum = "10_1";
    first.localDevice = "me";
    first.localSeq = 4;
    first.localTimestamp = "2026-03-01T09:00:00.000Z";
    // The Json fields take null; these come back as NULL columns, as checked below.
    first.remoteChecksum = nullptr;
    first.remoteDevice = "peer";
    first.remoteSeq = nullptr;
    first.remoteTimestamp = "2026-03-01T09:00:01.000Z";
    // The copies differ only in entity id, so the order test below rests on ids and creation times
    // alone.
    ConflictRecord second = first;
    second.entityId = "OTHER.md";
    ConflictRecord third = first;
    third.entityId = "THIRD.md";

    // recordConflict returns the new row id, starting at 1.
    QCOMPARE(m_ledger->recordConflict(first), 1);
    QCOMPARE(m_ledger->recordConflict(second), 2);
    QCOMPARE(m_ledger->recordConflict(third), 3);
    // Conflict 3 is backdated so that it has the oldest creation time.
    raw("UPDATE sync_conflicts SET created_at = '2020-01-01 00:00:00' WHERE id = 3");

    // Newest creation first: backdated 3 comes last and 2 comes before 1.
    Json open = m_ledger->getUnresolvedConflicts();
    QCOMPARE(open.size(), 3u);
    QCOMPARE(open[0]["id"], 2);
    QCOMPARE(open[1]["id"], 1);
    QCOMPARE(open[2]["id"], 3);
    // New conflicts start as "unresolved" with no resolved_at; the null seq and checksum are
    // stored as NULL.
    QCOMPARE(open[1]["resolution"], "unresolved");
    QCOMPARE(open[1]["local_seq"], 4);
    QVERIFY(open[1]["remote_seq"].is_null());
    QCOMPARE(open[1]["local_checksum"], "10_1");
    QVERIFY(open[1]["remote_checksum"].is_null());
    QCOMPARE(open[1]["conflict_file"], "IDEA_CONFLICT_1.md");
    QCOMPARE(open[1]["remote_timestamp"], "2026-03-01T09:00:01.000Z");
    QVERIFY(open[1]["resolved_at"].is_null());

    // Resolving sets the resolution and a fixed-form resolved_at, and the conflict leaves the
    // unresolved list.
    m_ledger->resolveConflict(2, "keep_both");
    open = m_ledger->getUnresolvedConflicts();
    QCOMPARE(open.size(), 2u);
    QCOMPARE(open[0]["id"], 1);
    const Json resolved = raw("SELECT resolution, resolved_at FROM sync_conflicts WHERE id = 2")[0];
    QCOMPARE(resolved["resolution"], "keep_both");
    QVERIFY(kIsoForm.match(jsonString(resolved, "resolved_at")).hasMatch());

    ConflictRecord bad = first;
    // A seq must be a number or null; an object throws invalid_argument before any row is written,
    // as the count of 3 shows.
    bad.localSeq = Json::object();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_ledger->recordConflict(bad));
    QCOMPARE(raw("SELECT COUNT(*) AS n FROM sync_conflicts")[0]["n"], 3);
}

void TestSyncLedger::offlineDrafts()
{
    // Each save returns the new row id; no content gives a NULL column and no metadata gives "{}".
    const qint64 a = m_ledger->saveOfflineDraft("create", QStringLiteral("# A"), "A.md",
                                                Json{{"tags", Json::array({"x"})}});
    const qint64 b = m_ledger->saveOfflineDraft("delete", std::nullopt, "B.md", std::nullopt);
    const qint64 c = m_ledger->saveOfflineDraft("update", QStringLiteral("# C"), "C.md", std::nullopt);
    QCOMPARE(m_ledger->unflushedDraftCount(), 3);

    // Two edits with the same time keep the order they were made in.
    raw("UPDATE offline_drafts SET created_at = '2026-03-01T09:00:00.000Z' WHERE id IN (2, 3)");
    raw("UPDATE offline_drafts SET created_at = '2026-03-01T09:00:01.000Z' WHERE id = 1");
    Json rows = m_ledger->getUnflushedOfflineDrafts();
    QCOMPARE(rows.size(), 3u);
    QCOMPARE(rows[0]["id"], b);
    QCOMPARE(rows[1]["id"], c);
    QCOMPARE(rows[2]["id"], a);
    QCOMPARE(rows[2]["entity_type"], "draft");
    QCOMPARE(rows[2]["action"], "create");
    QCOMPARE(rows[2]["content"], "# A");
    QCOMPARE(rows[2]["metadata"], R"({"tags":["x"]})");
    QCOMPARE(rows[2]["flushed"], 0);
    QVERIFY(rows[0]["content"].is_null());
    QCOMPARE(rows[0]["metadata"], "{}");

    // Marking a draft flushed keeps the row but sets flushed to 1, so it leaves both the count and
    // the list.
    m_ledger->markOfflineDraftFlushed(b);
    QCOMPARE(m_ledger->unflushedDraftCount(), 2);
    rows = m_ledger->getUnflushedOfflineDrafts();
    QCOMPARE(rows.size(), 2u);
    QCOMPARE(rows[0]["id"], c);
    QCOMPARE(raw("SELECT flushed FROM offline_drafts WHERE id = 2")[0]["flushed"], 1);
}

void TestSyncLedger::closedLedgerThrows()
{
    // After close every call throws rather than reopening the file, and a second close does not
    // throw.
    m_ledger->close();
    QVERIFY_THROWS_EXCEPTION(std::exception, m_ledger->maxSeq());
    QVERIFY_THROWS_EXCEPTION(std::exception, m_ledger->getPeers());
    m_ledger->close();
}

void TestSyncLedger::nestedTransactionTakesBackOnlyItsOwnWrites()
{
    // A throwing inner transaction takes back only its own entry and passes the exception on; the
    // outer one goes on and commits kept.md and also-kept.md.
    m_ledger->inOneTransaction([&] {
        m_ledger->recordSyncEntry("create", "kept.md", "draft", Json::object());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_ledger->inOneTransaction([&] {
            m_ledger->recordSyncEntry("create", "failed.md", "draft", Json::object());
            throw std::runtime_error("disk full");
        }));
        m_ledger->inOneTransaction([&] { m_ledger->recordSyncEntry("create", "also-kept.md", "draft", Json::object()); });
    });
    QVERIFY(m_ledger->getLatestLedgerEntry("draft", "kept.md"));
    QVERIFY(!m_ledger->getLatestLedgerEntry("draft", "failed.md"));
    QVERIFY(m_ledger->getLatestLedgerEntry("draft", "also-kept.md"));

    // An outer failure takes back everything, nested pieces included.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_ledger->inOneTransaction([&] {
        // This inner piece finishes without error, yet the outer throw below takes it back too.
        m_ledger->inOneTransaction([&] { m_ledger->recordSyncEntry("create", "inner.md", "draft", Json::object()); });
        throw std::runtime_error("crash");
    }));
    QVERIFY(!m_ledger->getLatestLedgerEntry("draft", "inner.md"));
    // The ledger stays usable after a rolled-back transaction.
    m_ledger->recordSyncEntry("create", "after.md", "draft", Json::object());
    QVERIFY(m_ledger->getLatestLedgerEntry("draft", "after.md"));
}

void TestSyncLedger::changeLogLookupsUseAnIndex()
{
    // Every save looks up its draft's newest change; a scan of the whole log made a folder of
    // notes copied in at once take minutes.
    const Json plan = raw("EXPLAIN QUERY PLAN SELECT action, metadata FROM changes WHERE entity_type = ? "
                          "AND entity_id = ? ORDER BY id DESC LIMIT 1",
                          Json::array({"draft", "a.md"}));
    // All plan lines are joined so that the failure message shows the whole plan.
    QString details;
    for (const Json &row : plan)
        details += jsonString(row, "detail") + QLatin1Char('\n');
    // A plan without an index shows only a scan of changes, which fails here and prints the plan.
    QVERIFY2(details.contains(QLatin1String("USING INDEX")), qPrintable(details));
}

QTEST_GUILESS_MAIN(TestSyncLedger)
#include "test_sync_ledger.moc"
