/*
 * Checks writeFileAtomic and AtomicFileWriter in temporary directories. A write that fails or is
 * never committed must leave the old file as it was, with no temporary file left beside it. Long
 * target names, a restricted mode and a symbolic link must all survive a rewrite. FileSizeLimit,
 * while it is in scope, caps how large a file the process may write, so the larger write fails the
 * way it would on a full disk and must throw std::runtime_error. Directory listings include hidden
 * files, so a leftover temporary file would show up in them.
 */
#include "common/atomic_file.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;
using murvel::test::FileSizeLimit;

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    // With room 0 nothing fits, and with room 100 only the start of the new text fits before the
    // write fails.
    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("room");
        QTest::newRow("nothing fits") << 0;
        QTest::newRow("the start fits") << 100;
    }

    void fullDiskKeepsTheOldFile()
    {
        QFETCH(int, room);
        QTemporaryDir dir;
        const QString path = dir.filePath("IDEA.md");
        writeFileAtomic(path, "# The old version\n");
        // The new text is more than 64 KiB, so it cannot fit in either room.
        const QByteArray newer = "# The new version\n" + QByteArray(64 * 1024, 'x');

        {
            // The limit holds only inside this block, so the write after the block has room again.
            const FileSizeLimit diskFull{rlim_t(room)};
            QVERIFY(diskFull.isActive());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, writeFileAtomic(path, newer));
        }
        QCOMPARE(readWholeFile(path).value_or(QByteArray()), QByteArray("# The old version\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"IDEA.md"});

        writeFileAtomic(path, newer); // with room again
        QCOMPARE(readWholeFile(path).value_or(QByteArray()), newer);
    }

    void namesUpToTheLimitAreReplaced_data()
    {
        QTest::addColumn<int>("bytes");
        for (const int bytes : {8, 200, 248, 249, 255})
            QTest::addRow("%d bytes", bytes) << bytes;
    }

    // The temporary file's name does not grow with the target's.
    void namesUpToTheLimitAreReplaced()
    {
        QFETCH(int, bytes);
        QTemporaryDir dir;
        // "é" takes two UTF-8 bytes and ".md" three. For an even count, one byte is still missing
        // and the 'x' adds it: 8 gives 2 copies, 7 bytes, then 8. For 249, 123 copies already give
        // 249 bytes.
        QString name = QStringLiteral("é").repeated((bytes - 3) / 2) + ".md";
        if (name.toUtf8().size() < bytes)
            name.prepend(QLatin1Char('x'));
        QCOMPARE(name.toUtf8().size(), bytes);
        const QString path = dir.filePath(name);
        // The first write creates the file and the next two replace it, so replacing is tested at
        // each name length.
        for (const QByteArray &text : {QByteArray("created"), QByteArray("saved again"), QByteArray("and again")}) {
            writeFileAtomic(path, text);
            QCOMPARE(readWholeFile(path).value_or(QByteArray()), text);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // A replaced file keeps who may read it; a new one gets the usual permissions.
    void permissionsStay()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("IDEA.md");
        writeFileAtomic(path, "one");
        QVERIFY(QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner));
        // Group write and all other-user bits are left out, so the mode the rewrite keeps differs
        // from the mode a new file gets.
        const auto restricted = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, restricted));
        writeFileAtomic(path, "two");
        QCOMPARE(QFileInfo(path).permissions(), restricted);
        QCOMPARE(readWholeFile(path).value_or(QByteArray()), QByteArray("two"));
    }

    // A link stays a link: the file it names gets the new bytes.
    void linkIsWrittenThrough()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("real.md");
        writeFileAtomic(target, "old");
        QVERIFY(QFile::link(target, dir.filePath("link.md")));
        writeFileAtomic(dir.filePath("link.md"), "new");
        QVERIFY(QFileInfo(dir.filePath("link.md")).isSymLink());
        QCOMPARE(readWholeFile(target).value_or(QByteArray()), QByteArray("new"));
    }

    // Without a commit the old file stays and nothing is left beside it.
    void uncommittedWriteLeavesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("IDEA.md");
        writeFileAtomic(path, "kept");
        {
            AtomicFileWriter writer(path);
            QVERIFY(writer.open());
            QVERIFY(writer.write("never committed"));
            // While the writer is open, its unfinished file sits beside the target; leaving the
            // scope without a commit must remove it.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        }
        QCOMPARE(readWholeFile(path).value_or(QByteArray()), QByteArray("kept"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"IDEA.md"});
        // A target whose parent folder does not exist makes writeFileAtomic throw.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, writeFileAtomic(dir.filePath("missing/IDEA.md"), "x"));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomic_file.moc"
