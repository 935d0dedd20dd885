/*
 * Checks how the packaged asset folder is found from a program folder and whether that program
 * counts as installed. Each data row makes its folders inside a fresh temporary prefix, with the
 * program in "bin", and gives the expected asset folder and installed flag. An "assets/web" folder
 * beside the program wins over the one under "share/murvelbox". With no assets anywhere, the
 * answer is the program folder itself and the program is not installed.
 */
#include "server/asset_location.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;

class TestAssetLocation : public QObject
{
    Q_OBJECT

private slots:
    void assetsBesideOrUnderTheInstalledPrefix_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("installed");
        QTest::newRow("build tree or portable copy") << QStringList{"bin/assets/web"} << "bin" << false;
        QTest::newRow("installed prefix") << QStringList{"bin", "share/murvelbox/assets/web"} << "share/murvelbox" << true;
        // A copy beside the program wins: a portable copy inside some prefix stays portable.
        QTest::newRow("both") << QStringList{"bin/assets/web", "share/murvelbox/assets/web"} << "bin" << false;
        QTest::newRow("no assets anywhere") << QStringList{"bin"} << "bin" << false;
    }

    void assetsBesideOrUnderTheInstalledPrefix()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        QFETCH(bool, installed);
        QTemporaryDir prefix;
        for (const QString &folder : folders)
            QVERIFY(QDir(prefix.path()).mkpath(folder));
        const QString programDir = prefix.filePath("bin");

        QCOMPARE(packagedAssetDir(programDir), prefix.filePath(expected));
        QCOMPARE(isInstalledProgram(programDir), installed);
    }
};

QTEST_GUILESS_MAIN(TestAssetLocation)
#include "test_asset_location.moc"
