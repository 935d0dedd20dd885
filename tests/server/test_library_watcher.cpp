// The library's change notice: every kind of change is reported with its path, at once on poll().
#include "server/library_watcher.h"

#include "test_file_helpers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;
using namespace murvel::test;

class TestLibraryWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void reportsEachKindOfChange_data();
    void reportsEachKindOfChange();
    void onlyTheNamedFilesOfAFolder();
    void subfoldersNeedTheirOwnWatch();
    void aRemovedFolderIsReportedAndForgotten();
    void aFolderPutInPlaceOfAWatchedOneIsWatched_data();
    void aFolderPutInPlaceOfAWatchedOneIsWatched();

private:
    // Every path used by the tests is relative to this test's own temporary root.
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QStringList reported(QSignalSpy &spy) const;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<LibraryWatcher> m_watcher;
};

void TestLibraryWatcher::init()
{
    // A new temporary root for each test keeps one test's files out of the next one.
    m_root = std::make_unique<QTemporaryDir>();
    writeBytes(path("lib/a.md"), "# A\n");
    m_watcher = std::make_unique<LibraryWatcher>();
    // Skipping here in init skips the test that is about to run.
    if (!m_watcher->isActive())
        QSKIP("no file-system notifications on this system");
    m_watcher->watchFolder(path("lib"));
}

QStringList TestLibraryWatcher::reported(QSignalSpy &spy) const
{
    QStringList paths;
    for (const QList<QVariant> &call : spy)
        paths << call.at(0).toString().mid(m_root->path().size() + 1);
    // Repeated reports of the same path are collapsed, so the tests compare distinct paths only.
    paths.removeDuplicates();
    return paths;
}

void TestLibraryWatcher::reportsEachKindOfChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("written in place") << "append" << QStringList{"lib/a.md"};
    QTest::newRow("replaced by rename") << "replace" << QStringList{"lib/a.md"};
    QTest::newRow("created") << "create" << QStringList{"lib/b.md"};
    QTest::newRow("removed") << "remove" << QStringList{"lib/a.md"};
    // A rename must report both the old name and the new one.
    QTest::newRow("renamed") << "rename" << QStringList{"lib/a.md", "lib/c.md"};
    QTest::newRow("folder made") << "mkdir" << QStringList{"lib/new"};
}

void TestLibraryWatcher::reportsEachKindOfChange()
{
    QFETCH(QString, change);
    QFETCH(QStringList, paths);
    QSignalSpy spy(m_watcher.get(), &LibraryWatcher::libraryChanged);
    // The generation must rise for every kind of change, separately from the signal.
    const quint64 before = m_watcher->generation();

    // This QFile is used only by the append, remove and rename cases.
    QFile file(path("lib/a.md"));
    if (change == "append") {
        QVERIFY(file.open(QIODevice::Append));
        file.write("more\n");
        file.close();
    } else if (change == "replace") {
        writeBytes(path("lib/a.md"), "# A again\n");
    } else if (change == "create") {
        writeBytes(path("lib/b.md"), "# B\n");
    } else if (change == "remove") {
        QVERIFY(file.remove());
    } else if (change == "rename") {
        QVERIFY(file.rename(path("lib/c.md")));
    } else {
        QVERIFY(QDir().mkdir(path("lib/new")));
    }

    // Queued by the kernel before the change returned: no waiting for the event loop.
    m_watcher->poll();
    QVERIFY(m_watcher->generation() > before);
    const QStringList seen = reported(spy);
    // Each expected path must be present, but other reported paths are allowed.
    for (const QString &expected : paths)
        QVERIFY2(seen.contains(expected), qPrintable(seen.join(", ")));
}

void TestLibraryWatcher::onlyTheNamedFilesOfAFolder()
{
    // This first call is made while the folder does not exist yet. Only the second call, made
    // after mkpath, has the folder to watch.
    m_watcher->watchFilesIn(path("data"), {"NEEDCLARIFICATION.md"}); // not there yet: skipped
    QDir().mkpath(path("data"));
    m_watcher->watchFilesIn(path("data"), {"NEEDCLARIFICATION.md"});
    QSignalSpy spy(m_watcher.get(), &LibraryWatcher::libraryChanged);
    // A file that was not named in the list must not raise any notice.
    writeBytes(path("data/murvelbox_jobs.db"), "busy");
    m_watcher->poll();
    QCOMPARE(spy.count(), 0);
    writeBytes(path("data/NEEDCLARIFICATION.md"), "- [ ] x\n");
    m_watcher->poll();
    // Only the named file is reported, and nothing else in the folder.
    QCOMPARE(reported(spy), QStringList{"data/NEEDCLARIFICATION.md"});
}

void TestLibraryWatcher::subfoldersNeedTheirOwnWatch()
{
    QVERIFY(QDir().mkpath(path("lib/sub")));
    // Polling before the spy starts keeps the notice for creating "lib/sub" itself out of the
    // count.
    m_watcher->poll();
    QSignalSpy spy(m_watcher.get(), &LibraryWatcher::libraryChanged);
    writeBytes(path("lib/sub/x.bin"), "x");
    m_watcher->poll();
    // A watch on "lib" does not reach files inside "lib/sub".
    QCOMPARE(spy.count(), 0);
    m_watcher->watchFolder(path("lib/sub"));
    m_watcher->watchFolder(path("lib/sub")); // once is enough
    writeBytes(path("lib/sub/y.bin"), "y");
    m_watcher->poll();
    QVERIFY(reported(spy).contains("lib/sub/y.bin"));
}

void TestLibraryWatcher::aRemovedFolderIsReportedAndForgotten()
{
    QVERIFY(QDir().mkpath(path("lib/sub")));
    m_watcher->watchFolder(path("lib/sub"));
    // This poll clears the notices for the folder's creation before the spy starts.
    m_watcher->poll();
    QSignalSpy spy(m_watcher.get(), &LibraryWatcher::libraryChanged);
    QVERIFY(QDir(path("lib/sub")).removeRecursively());
    m_watcher->poll();
    // The removal is reported under the folder's own path.
    QVERIFY(reported(spy).contains("lib/sub"));
    // Made again, it is a new folder that needs a new watch, and it can have one.
    QVERIFY(QDir().mkpath(path("lib/sub")));
    m_watcher->watchFolder(path("lib/sub"));
    // The poll and clear throw away the notices for remaking the folder, so only z.bin's change is
    // checked.
    m_watcher->poll();
    spy.clear();
    writeBytes(path("lib/sub/z.bin"), "z");
    m_watcher->poll();
    QVERIFY(reported(spy).contains("lib/sub/z.bin"));
    // The watcher stays active after losing one of its folders.
    QVERIFY(m_watcher->isActive());
}

void TestLibraryWatcher::aFolderPutInPlaceOfAWatchedOneIsWatched_data()
{
    QTest::addColumn<bool>("removed"); // the old folder removed, else moved aside
    QTest::addColumn<bool>("madeFirst"); // the new folder ready before the old one goes
    QTest::newRow("moved aside, then a backup moved in") << false << false;
    QTest::newRow("removed, then a backup moved in") << true << false;
    QTest::newRow("backup ready, then swapped in") << false << true;
}

// A restore swaps the library folder: what the new one holds, and every later change in it, is
// reported (the first as lost notices, so every subscriber reads the library again).
void TestLibraryWatcher::aFolderPutInPlaceOfAWatchedOneIsWatched()
{
    QFETCH(bool, removed);
    QFETCH(bool, madeFirst);
    writeBytes(path("backup/restored.md"), "# Restored\n");
    // This poll drains the notices from creating the backup, so nothing from setup reaches the
    // spies.
    m_watcher->poll();
    QSignalSpy lost(m_watcher.get(), &LibraryWatcher::eventsLost);
    QSignalSpy spy(m_watcher.get(), &LibraryWatcher::libraryChanged);
    if (removed)
        QVERIFY(QDir(path("lib")).removeRecursively());
    else
        QVERIFY(QDir().rename(path("lib"), path("lib.old")));
    // Without madeFirst, a poll runs while "lib" is missing, so the watcher sees it gone before
    // the backup arrives. With madeFirst, the loss and the move-in reach the same poll.
    if (!madeFirst)
        m_watcher->poll();
    QVERIFY(QDir().rename(path("backup"), path("lib")));
    m_watcher->poll();
    // Swapping in the folder must raise eventsLost at least once, however the old folder left.
    QVERIFY(lost.count() >= 1);
    // The swap's own notices are cleared, so only changes made inside the new folder count.
    spy.clear();
    writeBytes(path("lib/after.md"), "# After\n");
    QVERIFY(QFile::remove(path("lib/restored.md")));
    m_watcher->poll();
    const QStringList seen = reported(spy);
    QVERIFY2(seen.contains("lib/after.md") && seen.contains("lib/restored.md"), qPrintable(seen.join(", ")));
    // The old folder, moved aside, is no longer reported.
    if (!removed) {
        spy.clear();
        writeBytes(path("lib.old/stale.md"), "# Stale\n");
        m_watcher->poll();
        // A file written into the moved-aside folder must not be reported.
        QCOMPARE(spy.count(), 0);
    }
}

QTEST_GUILESS_MAIN(TestLibraryWatcher)
#include "test_library_watcher.moc"
