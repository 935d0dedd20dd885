#include "common/atomic_file.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;
using murvel::test::FileSizeLimit;

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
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
        const QByteArray newer = "# The new version\n" + QByteArray(64 * 1024, 'x');

        {
            const FileSizeLimit diskFull{rlim_t(room)};
            QVERIFY(diskFull.isActive());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, writeFileAtomic(path, newer));
        }
        QCOMPARE(readWholeFile(path).value_or(QByteArray()), QByteArray("# The old version\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"IDEA.md"});

        writeFileAtomic(path, newer); // with room again
        QCOMPARE(readWholeFile(path).value_or(QByteArray()), newer);
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomic_file.moc"
