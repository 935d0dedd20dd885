// Names at the file system's limit of 255 bytes on one name. Drafts and recordings whose names
// are that long are saved again, edited on disk and changed on two servers at once like any
// other: the conflict copies' names are shortened to fit (between characters), a copy of a copy
// fits too, and no entry is left failing in a dead-letter queue.
#include "sync_net.h"

#include "sync/copy_names.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

enum class Kind { draft, recording };

// What a conflict copy adds to a name: ".conflict.", a device id, "." and a time.
constexpr int kCopyAddsBytes = 10 + 36 + 1 + 27;

const QString kFolder = QStringLiteral("IDEA/original/");

qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

// A name of exactly `bytes` UTF-8 bytes ending in `extension`, with characters of two and three
// bytes, so that a cut at any count of bytes may fall inside one.
QString nameOfBytes(int bytes, const QString &extension)
{
    QString stem = QStringLiteral("Idée ");
    const QString wide = QStringLiteral("日本é");
    while (utf8Size(stem + wide + extension) <= bytes)
        stem += wide;
    while (utf8Size(stem + extension) < bytes)
        stem += QLatin1Char('x');
    return stem + extension;
}

// The drafts, or the idea's recordings, of the server: file name to bytes.
QMap<QString, QByteArray> filesOf(TestServer &server, Kind kind)
{
    QMap<QString, QByteArray> files;
    if (kind == Kind::draft) {
        const QMap<QString, QString> drafts = library(server);
        for (auto it = drafts.cbegin(); it != drafts.cend(); ++it)
            files.insert(it.key(), it.value().toUtf8());
        return files;
    }
    const QMap<QString, QByteArray> media = mediaFiles(server);
    for (auto it = media.cbegin(); it != media.cend(); ++it)
        if (it.key().startsWith(kFolder))
            files.insert(it.key().mid(kFolder.size()), it.value());
    return files;
}

// A change as a user makes it: a draft saved in the dashboard, a recording replaced by hand.
void change(SyncNet &net, int i, Kind kind, const QString &name, const QByteArray &bytes)
{
    if (kind == Kind::draft) {
        QCOMPARE(net.save(i, name, QString::fromUtf8(bytes)).status, 200);
        return;
    }
    writeByHand(mediaFilePath(net[i], kFolder + name), bytes);
    net[i].server().syncService()->recordDiskChanges();
}

// A draft written over by an editor, in place (its own temporary name would not fit).
void editDraftOnDisk(SyncNet &net, int i, const QString &name, const QByteArray &bytes)
{
    writeByHand(net[i].server().draftsDir() + "/" + name, bytes);
    net[i].server().syncService()->recordDiskChanges();
}

QStringList copiesIn(const QMap<QString, QByteArray> &files)
{
    QStringList copies;
    for (const QString &name : files.keys())
        if (name.contains(QLatin1String(".conflict.")))
            copies.append(name);
    return copies;
}

// Every server holds every one of `texts`, no name is longer than a file system allows, at least
// `copies` conflict copies keep the extension, the servers agree, and no dead-letter queue holds
// anything.
void verifyKept(SyncNet &net, Kind kind, const QList<QByteArray> &texts, int copies, const QString &extension)
{
    for (int i = 0; i < net.size(); ++i) {
        const QMap<QString, QByteArray> files = filesOf(net[i], kind);
        const QString names = files.keys().join(QStringLiteral(" | "));
        for (const QByteArray &text : texts)
            QVERIFY2(files.values().contains(text), qPrintable(QString::number(i) + ": " + text + " in " + names));
        for (const QString &name : files.keys())
            QVERIFY2(utf8Size(name) <= kFileNameMaxBytes, qPrintable(name));
        const QStringList copyNames = copiesIn(files);
        QVERIFY2(copyNames.size() >= copies, qPrintable(names));
        for (const QString &copy : copyNames)
            QVERIFY2(copy.endsWith(extension), qPrintable(copy));
        QCOMPARE(net[i].get("/api/sync/dlq").json()["counts"]["total"], Json(0));
        QCOMPARE(files, filesOf(net[0], kind));
    }
}

} // namespace

class TestServerSyncLongNames : public QObject
{
    Q_OBJECT

private slots:
    void longNamesSyncLikeAnyOther_data();
    void longNamesSyncLikeAnyOther();
    void copyNamesFitAndStayApart_data();
    void copyNamesFitAndStayApart();
};

void TestServerSyncLongNames::longNamesSyncLikeAnyOther_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("bytes"); // 0: the name a draft gets from the longest title
    QTest::newRow("draft, from the longest title") << false << 0;
    for (const bool recording : {false, true})
        for (const int bytes : {180, 248, 249, 255})
            QTest::addRow("%s, %d bytes", recording ? "recording" : "draft", bytes) << recording << bytes;
}

// Save again, an edit on disk, a change on both servers at once, then the copy changed on both at
// once: every text is kept everywhere.
void TestServerSyncLongNames::longNamesSyncLikeAnyOther()
{
    QFETCH(bool, recording);
    QFETCH(int, bytes);
    const Kind kind = recording ? Kind::recording : Kind::draft;
    SyncNet net(2);
    linkBothWays(net, 0, 1);
    const QString extension = kind == Kind::draft ? QStringLiteral(".md") : QStringLiteral(".txt");

    QString name = nameOfBytes(bytes, extension);
    if (kind == Kind::recording) {
        QCOMPARE(uploadMedia(net[0], "IDEA", name.toUtf8(), "first").status, 200);
    } else if (bytes == 0) {
        const HttpReply created = net[0].postJson("/api/drafts/new", Json{{"title", sstr(QString(400, 'w'))}});
        QCOMPARE(created.status, 200);
        name = qstr(created.json()["filename"].get<std::string>());
    } else {
        change(net, 0, kind, name, "first");
    }
    change(net, 0, kind, name, "saved again");
    net.settle(1);
    QCOMPARE(filesOf(net[1], kind).value(name), QByteArray("saved again"));

    if (kind == Kind::draft)
        editDraftOnDisk(net, 1, name, "edited on disk");
    else
        change(net, 1, kind, name, "edited on disk");
    net.settle(1);
    QCOMPARE(filesOf(net[0], kind).value(name), QByteArray("edited on disk"));

    change(net, 0, kind, name, "changed on A");
    change(net, 1, kind, name, "changed on B, longer");
    net.settle(3);
    verifyKept(net, kind, {"changed on A", "changed on B, longer"}, 1, extension);
    if (QTest::currentTestFailed())
        return;

    const QString copy = copiesIn(filesOf(net[0], kind)).constFirst();
    change(net, 0, kind, copy, "copy changed on A");
    change(net, 1, kind, copy, "copy changed on B, longer");
    net.settle(3);
    verifyKept(net, kind, {"copy changed on A", "copy changed on B, longer"}, 2, extension);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncLongNames::copyNamesFitAndStayApart_data()
{
    QTest::addColumn<int>("bytes");
    for (const int bytes : {20, 100, 181, 182, 254, 255})
        QTest::addRow("%d bytes", bytes) << bytes;
}

// Copy names alone: a name that fits keeps its stem whole; a longer one is cut between
// characters; two long names alike at the start get different copies; a copy of a copy fits
// without being cut again.
void TestServerSyncLongNames::copyNamesFitAndStayApart()
{
    QFETCH(int, bytes);
    const QString device = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString time = QStringLiteral("2026-01-05T10:11:12.345678Z");
    const QString name = nameOfBytes(bytes, QStringLiteral(".md"));
    const QString copy = sync::conflictCopyName(name, device, time);
    QVERIFY(utf8Size(copy) <= kFileNameMaxBytes);
    QVERIFY(copy.endsWith(QLatin1String(".conflict.") + device + ".2026-01-05T10-11-12.345678Z.md"));
    QVERIFY(!copy.contains(QChar::ReplacementCharacter));
    const bool fits = utf8Size(name) + kCopyAddsBytes <= kFileNameMaxBytes;
    QCOMPARE(copy.startsWith(name.chopped(3) + ".conflict."), fits);

    const QString copyOfCopy = sync::conflictCopyName(copy, device, time);
    QVERIFY(utf8Size(copyOfCopy) <= kFileNameMaxBytes);
    if (!fits)
        QVERIFY(copyOfCopy.startsWith(copy.chopped(3))); // room was left for it

    const QString twin = name.chopped(4) + QStringLiteral("y.md");
    QVERIFY(sync::conflictCopyName(twin, device, time) != copy);

    const QString recording = kFolder + nameOfBytes(bytes, QStringLiteral(".webm"));
    const QString recordingCopy = sync::mediaConflictCopyName(recording, device, time);
    QVERIFY(recordingCopy.startsWith(kFolder));
    QVERIFY(recordingCopy.endsWith(QLatin1String(".webm")));
    QVERIFY(utf8Size(recordingCopy.mid(kFolder.size())) <= kFileNameMaxBytes);
}

QTEST_GUILESS_MAIN(TestServerSyncLongNames)
#include "test_server_sync_long_names.moc"
