// The box store's file form, recovery of damaged logs, compaction, crash files and the lock.
#include "client/box.h"
#include "client/box_store.h"
#include "client/durable_file.h"
#include "common/atomic_file.h"
#include "common/console.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <zlib.h>

using namespace murvel;
using namespace murvel::client;

namespace {
// Encodes one text key and value as a frame, so the expected contents of a file can be built from
// pieces.
QByteArray frameOf(const QString &key, const QString &value) { return encodeTextFrame(key, &value); }

// A frame with a correct length and checksum around any body.
QByteArray sealed(const QByteArray &bodyAfterLength)
{
    QByteArray frame(4, '\0');
    frame += bodyAfterLength;
    // The length counts the four length bytes, the body and the four CRC bytes. For a 3-byte body
    // it is 4 + 3 + 4 = 11.
    qToLittleEndian(quint32(frame.size() + 4), frame.data());
    char crc[4];
    // The CRC-32 covers the length field and the body, and is appended little-endian after them.
    qToLittleEndian(quint32(::crc32(0L, reinterpret_cast<const Bytef *>(frame.constData()), uInt(frame.size()))), crc);
    return frame + QByteArray(crc, 4);
}

// A file that is missing or cannot be read reads as empty.
QByteArray readAll(const QString &path) { return readWholeFile(path).value_or(QByteArray()); }

void writeAll(const QString &path, const QByteArray &bytes) { writeFileAtomic(path, bytes); }

// Damaged tails are set aside next to the log, in files whose names contain .dropped-.
QStringList droppedFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.dropped-*")}, QDir::Files);
}
} // namespace

// Each test runs in a fresh temporary directory. Console lines emitted by the store are captured
// in m_console, so tests can check for recovery messages or for their absence.
class TestBoxStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesTheExactFrameForm();
    void putGetDeleteAndReopen();
    void namesAreLowerCasedAndFolderCreated();
    void damagedLogIsRecovered_data();
    void damagedLogIsRecovered();
    void unreadableGoodFrameFailsTheOpen_data();
    void unreadableGoodFrameFailsTheOpen();
    void sixtyFirstReplacingWriteCompacts();
    void compactionKeepsManyKeysAndDeletions();
    void rewritesOfALargeValueCompactByBytes();
    void compactionFileLeftByCrash_data();
    void compactionFileLeftByCrash();
    void secondProcessIsRefused();
    void keyOf256BytesIsRefused();
    void deferredRemovalsReachTheFileAtOnceAndTheDiskOnSync();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_console;
};

void TestBoxStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_console.clear();
    // A new sink is installed before each test, so lines from one test never appear in another
    // test's list.
    setConsoleSink([this](const QString &line) { m_console << line; });
}

void TestBoxStore::cleanup()
{
    // The sink is cleared before the directory goes, because it captures this.
    setConsoleSink({});
    m_dir.reset();
}

void TestBoxStore::writesTheExactFrameForm()
{
    {
        Box box(m_dir->path(), QStringLiteral("b"));
        box.put(QStringLiteral("k"), QStringLiteral("v"));
    }
    // length 17, text key "k", text value "v", CRC-32 of the first 13 bytes.
    QCOMPARE(readAll(m_dir->filePath(QStringLiteral("b.box"))).toHex(), QByteArray("1100000001016b040100000076b08a122b"));

    {
        Box box(m_dir->path(), QStringLiteral("b"));
        box.remove(QStringLiteral("k"));
        box.remove(QStringLiteral("absent")); // writes nothing
    }
    const QByteArray data = readAll(m_dir->filePath(QStringLiteral("b.box")));
    // The remove appends a frame that holds the same key bytes as the 17-byte put frame and
    // nothing after them; sealed supplies its length and checksum.
    QCOMPARE(data.mid(17), sealed(QByteArray::fromHex("01016b")));
    // Closing the box removes its lock file.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("b.lock"))));
}

void TestBoxStore::putGetDeleteAndReopen()
{
    {
        Box box(m_dir->path(), QStringLiteral("q"));
        box.put(QStringLiteral("b"), QStringLiteral("two"));
        box.put(QStringLiteral("a"), QStringLiteral("één ✓"));
        box.put(QStringLiteral("c"), QString());
        box.put(QStringLiteral("b"), QStringLiteral("three"));
        box.remove(QStringLiteral("c"));
        QCOMPARE(box.keys(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        // One overwrite and one removal leave an obsolete count of 2, and reopening rebuilds the
        // same count from the log.
        QCOMPARE(box.obsoleteCount(), 2);
    }
    Box box(m_dir->path(), QStringLiteral("q"));
    QCOMPARE(box.keys(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(box.get(QStringLiteral("a")).value(), QStringLiteral("één ✓"));
    QCOMPARE(box.get(QStringLiteral("b")).value(), QStringLiteral("three"));
    // A key whose empty value was later removed reads as absent, not as an empty string.
    QVERIFY(!box.get(QStringLiteral("c")));
    QCOMPARE(box.obsoleteCount(), 2);
    QVERIFY(m_console.isEmpty());
}

void TestBoxStore::namesAreLowerCasedAndFolderCreated()
{
    // The folder does not exist yet and the path ends in a backslash. BoxStore creates the folder,
    // and the name Drafts_Cache maps to lower-case file names.
    const QString dir = m_dir->filePath(QStringLiteral("deep/murvelbox_local")) + QLatin1Char('\\');
    BoxStore store(dir);
    store.open(QStringLiteral("Drafts_Cache")).put(QStringLiteral("all"), QStringLiteral("[]"));
    QVERIFY(store.isOpen(QStringLiteral("drafts_cache")));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("deep/murvelbox_local/drafts_cache.box"))));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("deep/murvelbox_local/drafts_cache.lock"))));
    // closeAll releases the lock file.
    store.closeAll();
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("deep/murvelbox_local/drafts_cache.lock"))));
}

void TestBoxStore::damagedLogIsRecovered_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QStringList>("expectedKeys");

    // Each row damages a third frame that follows two good ones. Recovery must keep action_1 and
    // action_2 and set everything after them aside.
    const QByteArray third = frameOf(QStringLiteral("action_3"), QStringLiteral("{\"type\":\"ingest\"}"));
    QByteArray flipped = third;
    // One flipped bit inside the frame breaks its checksum. The intact action_4 frame after it is
    // lost as well, because recovery keeps nothing past the first bad frame.
    flipped[12] = char(flipped[12] ^ 0x20);
    QByteArray shortLength = third;
    qToLittleEndian(quint32(7), shortLength.data());
    QByteArray pastEnd = third;
    // A declared length one byte longer than the frame itself, so it reaches past the end of the
    // file.
    qToLittleEndian(quint32(third.size() + 1), pastEnd.data());
    const QStringList firstTwo{QStringLiteral("action_1"), QStringLiteral("action_2")};

    QTest::newRow("cut mid-frame") << third.left(third.size() - 3) << firstTwo;
    QTest::newRow("three bytes left") << third.left(3) << firstTwo;
    QTest::newRow("flipped byte") << flipped + frameOf(QStringLiteral("action_4"), QStringLiteral("x")) << firstTwo;
    QTest::newRow("length below 8") << shortLength << firstTwo;
    QTest::newRow("length past the end") << pastEnd << firstTwo;
    // A run of zero bytes counts as damage too.
    QTest::newRow("zero bytes") << QByteArray(16, '\0') << firstTwo;
}

void TestBoxStore::damagedLogIsRecovered()
{
    QFETCH(QByteArray, tail);
    QFETCH(QStringList, expectedKeys);
    const QByteArray good = frameOf(QStringLiteral("action_1"), QStringLiteral("one"))
                            + frameOf(QStringLiteral("action_2"), QStringLiteral("two"));
    const QString path = m_dir->filePath(QStringLiteral("pending_actions.box"));
    writeAll(path, good + tail);

    {
        Box box(m_dir->path(), QStringLiteral("pending_actions"));
        QCOMPARE(box.keys(), expectedKeys);
        QCOMPARE(m_console.size(), 1);
        // Exactly one console line announces the recovery, and the log has already been cut back
        // to the good frames.
        QVERIFY2(m_console[0].startsWith(QStringLiteral("Recovering corrupted box.")), qPrintable(m_console[0]));
        QCOMPARE(readAll(path), good);
        // Appends go on after the good frames.
        box.put(QStringLiteral("action_5"), QStringLiteral("five"));
    }
    const QStringList dropped = droppedFiles(m_dir->path());
    QCOMPARE(dropped.size(), 1);
    QVERIFY(dropped[0].startsWith(QStringLiteral("pending_actions.dropped-")));
    QVERIFY(m_console[0].contains(dropped[0]));
    // The cut-off tail is kept byte for byte in the dropped file, whose name the console line
    // mentions.
    QCOMPARE(readAll(m_dir->filePath(dropped[0])), tail);

    Box reopened(m_dir->path(), QStringLiteral("pending_actions"));
    QCOMPARE(reopened.get(QStringLiteral("action_5")).value(), QStringLiteral("five"));
    // Reopening the repaired log prints nothing further.
    QCOMPARE(m_console.size(), 1);
}

void TestBoxStore::unreadableGoodFrameFailsTheOpen_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("error");
    // These frames have a valid length and CRC, but contents the reader cannot decode. The open
    // must throw with these messages instead of treating the frames as damage.
    QTest::newRow("unknown value type") << sealed(QByteArray::fromHex("0101") + "k" + QByteArray::fromHex("09"))
                                        << QStringLiteral("Cannot read, unknown typeId: 9");
    QTest::newRow("list value") << sealed(QByteArray::fromHex("0101") + "k" + QByteArray::fromHex("0b00000000"))
                                << QStringLiteral("Cannot read, unknown typeId: 11");
    QTest::newRow("unknown key type") << sealed(QByteArray::fromHex("0701") + "k")
                                      << QStringLiteral("Unsupported key type. Frame might be corrupted.");
}

void TestBoxStore::unreadableGoodFrameFailsTheOpen()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, error);
    const QString path = m_dir->filePath(QStringLiteral("b.box"));
    const QByteArray bytes = frameOf(QStringLiteral("a"), QStringLiteral("1")) + frame;
    writeAll(path, bytes);
    try {
        Box box(m_dir->path(), QStringLiteral("b"));
        QFAIL("the box opened");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    QCOMPARE(readAll(path), bytes); // nothing is cut
    // A failed open leaves no lock file behind.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("b.lock"))));
}

void TestBoxStore::sixtyFirstReplacingWriteCompacts()
{
    const QString path = m_dir->filePath(QStringLiteral("drafts_cache.box"));
    Box box(m_dir->path(), QStringLiteral("drafts_cache"));
    box.put(QStringLiteral("all"), QStringLiteral("[]"));
    box.put(QStringLiteral("cached_at"), QStringLiteral("t0"));
    // Sixty alternating overwrites leave 60 obsolete frames without compacting, and the file is
    // still longer than 60 frames of 17 bytes.
    for (int i = 1; i <= 60; ++i)
        box.put(i % 2 ? QStringLiteral("all") : QStringLiteral("cached_at"), QStringLiteral("v%1").arg(i));
    QCOMPARE(box.obsoleteCount(), 60);
    QVERIFY(readAll(path).size() > 60 * 17);

    box.put(QStringLiteral("all"), QStringLiteral("[1]")); // the 61st replacing write
    QCOMPARE(box.obsoleteCount(), 0);
    // The compacted log holds cached_at's last frame followed by the new frame for all, so the
    // replacing write lands after the copied live frames.
    const QByteArray expected = frameOf(QStringLiteral("cached_at"), QStringLiteral("v60"))
                                + frameOf(QStringLiteral("all"), QStringLiteral("[1]"));
    QCOMPARE(readAll(path), expected);
    // The temporary compaction file is gone once compaction has finished.
    QVERIFY(!QFile::exists(box.compactionPath()));
    QCOMPARE(box.get(QStringLiteral("cached_at")).value(), QStringLiteral("v60"));

    // Offsets are right after the compaction: the next compaction copies the right bytes.
    for (int i = 0; i < 61; ++i)
        box.put(QStringLiteral("cached_at"), QStringLiteral("w%1").arg(i));
    // Here all was never rewritten, so it is copied first, and the 61st write to cached_at follows
    // it.
    QCOMPARE(readAll(path), frameOf(QStringLiteral("all"), QStringLiteral("[1]"))
                                + frameOf(QStringLiteral("cached_at"), QStringLiteral("w60")));
}

void TestBoxStore::compactionKeepsManyKeysAndDeletions()
{
    {
        Box box(m_dir->path(), QStringLiteral("jobs"));
        for (int i = 0; i < 500; ++i)
            box.put(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), QString(i % 7, QLatin1Char('x')));
        for (int i = 0; i < 500; i += 3)
            box.remove(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')));
        // Removing every third key from k000 to k498 makes 167 removals. Fewer than 167 obsolete
        // frames remain, so at least one compaction ran along the way.
        QVERIFY(box.obsoleteCount() < 167); // compacted on the way
    }
    Box box(m_dir->path(), QStringLiteral("jobs"));
    QCOMPARE(box.size(), 500 - 167);
    QCOMPARE(box.get(QStringLiteral("k001")).value(), QStringLiteral("x"));
    QVERIFY(!box.contains(QStringLiteral("k000")));
    QCOMPARE(box.get(QStringLiteral("k499")).value(), QString(499 % 7, QLatin1Char('x')));
    QVERIFY(m_console.isEmpty());
}

// Rewrites of a large value (the drafts listing) compact by obsolete bytes, long before 60
// obsolete frames: the log stays within about three copies. The third write leaves two obsolete
// copies, more than the live bytes plus the whole-log slack, so the live frames are copied one by one.
void TestBoxStore::rewritesOfALargeValueCompactByBytes()
{
    const QString large(9 * 1024 * 1024, QLatin1Char('d'));
    // frame is the size of one frame holding the large value. The file must stay under three of
    // them after every write.
    const qint64 frame = frameOf(QStringLiteral("all"), large + QStringLiteral("0")).size();
    Box box(m_dir->path(), QStringLiteral("drafts_cache"));
    box.put(QStringLiteral("cached_at"), QStringLiteral("t"));
    for (int i = 0; i < 5; ++i) {
        box.put(QStringLiteral("all"), large + QString::number(i));
        QVERIFY2(QFileInfo(box.dataPath()).size() < 3 * frame, qPrintable(QStringLiteral("after write %1").arg(i)));
    }
    // Compacted at the third and the fifth write.
    QCOMPARE(box.obsoleteCount(), 0);
    // A compaction resets the byte count as well as the frame count.
    QCOMPARE(box.obsoleteBytes(), 0);
    QCOMPARE(readAll(box.dataPath()), frameOf(QStringLiteral("cached_at"), QStringLiteral("t"))
                                          + frameOf(QStringLiteral("all"), large + QStringLiteral("4")));
    QCOMPARE(box.get(QStringLiteral("all")).value(), large + QStringLiteral("4"));
    box.close();
    Box reopened(m_dir->path(), QStringLiteral("drafts_cache"));
    QCOMPARE(reopened.get(QStringLiteral("all")).value(), large + QStringLiteral("4"));
    QVERIFY(m_console.isEmpty());
}

void TestBoxStore::compactionFileLeftByCrash_data()
{
    QTest::addColumn<bool>("dataLogPresent");
    QTest::newRow("crash while writing the compaction file") << true;
    QTest::newRow("crash between removing the log and the rename") << false;
}

void TestBoxStore::compactionFileLeftByCrash()
{
    QFETCH(bool, dataLogPresent);
    const QString data = m_dir->filePath(QStringLiteral("b.box"));
    const QByteArray old = frameOf(QStringLiteral("k"), QStringLiteral("old"));
    const QByteArray compacted = frameOf(QStringLiteral("k"), QStringLiteral("compacted"));
    if (dataLogPresent)
        writeAll(data, old);
    // The compaction file uses the data path with a c appended.
    writeAll(data + QLatin1Char('c'), compacted);

    Box box(m_dir->path(), QStringLiteral("b"));
    // In both rows the open removes the leftover compaction file. When the log is present, the log
    // wins and the compacted copy is discarded; when it is missing, the compacted copy becomes the
    // log and a console line says so.
    QVERIFY(!QFile::exists(data + QLatin1Char('c')));
    QCOMPARE(box.get(QStringLiteral("k")).value(), dataLogPresent ? QStringLiteral("old") : QStringLiteral("compacted"));
    QCOMPARE(m_console, dataLogPresent ? QStringList() : QStringList{QStringLiteral("Restoring compacted file.")});
}

void TestBoxStore::secondProcessIsRefused()
{
    // The probe is an executable expected next to this test binary. It exits 3 when its open
    // throws and 0 when the open succeeds.
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/client_box_lock_probe");
    // The box is allocated on the heap so that delete can close it at a chosen point between the
    // two probe runs.
    auto *box = new Box(m_dir->path(), QStringLiteral("pending_actions"));
    QCOMPARE(QProcess::execute(probe, {m_dir->path(), QStringLiteral("pending_actions")}), 3);
    // Within this process a second opening is refused as well.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Box(m_dir->path(), QStringLiteral("pending_actions")));
    delete box;
    // Once the box is destroyed the lock is free, and the probe's open succeeds.
    QCOMPARE(QProcess::execute(probe, {m_dir->path(), QStringLiteral("pending_actions")}), 0);
}

void TestBoxStore::keyOf256BytesIsRefused()
{
    Box box(m_dir->path(), QStringLiteral("b"));
    // A 255-byte key is accepted.
    box.put(QString(255, QLatin1Char('k')), QStringLiteral("fits"));
    const QByteArray before = readAll(box.dataPath());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, box.put(QString(256, QLatin1Char('k')), QStringLiteral("x")));
    // 128 two-byte characters are 256 bytes.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, box.put(QString(128, QChar(0xe9)), QStringLiteral("x")));
    // Refused keys leave both the file and the entries unchanged.
    QCOMPARE(readAll(box.dataPath()), before);
    QCOMPARE(box.size(), 1);
}


void TestBoxStore::deferredRemovalsReachTheFileAtOnceAndTheDiskOnSync()
{
    Box box(m_dir->path(), QStringLiteral("pending_actions"));
    for (int i = 0; i < 3; ++i)
        box.put(QStringLiteral("k%1").arg(i), QStringLiteral("v%1").arg(i));
    // diskFlushCount counts flushes to disk, and it must not move while the removals are only
    // deferred.
    const quint64 before = diskFlushCount();
    box.removeDeferred(QStringLiteral("k0"));
    box.removeDeferred(QStringLiteral("k1"));
    // Removing an absent key is accepted and changes nothing.
    box.removeDeferred(QStringLiteral("absent"));
    QCOMPARE(diskFlushCount(), before);
    QVERIFY(box.hasDeferredWrites());
    // Deferred removals take effect in memory at once.
    QCOMPARE(box.keys(), QStringList{QStringLiteral("k2")});

    // What a crash of the program leaves now: the file as the system holds it.
    const QString crashed = m_dir->filePath(QStringLiteral("crashed"));
    QVERIFY(QDir().mkpath(crashed));
    QVERIFY(QFile::copy(box.dataPath(), crashed + QStringLiteral("/pending_actions.box")));
    {
        Box copy(crashed, QStringLiteral("pending_actions"));
        // The copy already lacks the removed keys, so the removals are in the file even though
        // nothing has been flushed to disk.
        QCOMPARE(copy.keys(), QStringList{QStringLiteral("k2")});
        QCOMPARE(copy.get(QStringLiteral("k2")).value(), QStringLiteral("v2"));
    }

    // One sync flushes both deferred removals with a single disk flush.
    box.sync();
    QVERIFY(!box.hasDeferredWrites());
    QCOMPARE(diskFlushCount(), before + 1);
    box.sync(); // nothing left to flush
    QCOMPARE(diskFlushCount(), before + 1);

    // Closing flushes what is still deferred.
    box.removeDeferred(QStringLiteral("k2"));
    // close flushes the removal that is still deferred, which makes the second flush.
    box.close();
    QCOMPARE(diskFlushCount(), before + 2);
    // Reopening shows that the last key is gone.
    QCOMPARE(Box(m_dir->path(), QStringLiteral("pending_actions")).size(), 0);
    QVERIFY(m_console.isEmpty());
}

QTEST_GUILESS_MAIN(TestBoxStore)
#include "test_box_store.moc"
