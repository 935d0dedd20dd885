/*
 * Tests the process-wide DevLog singleton and the DevLogModel that mirrors it. Before each test,
 * init pins the log's clock to one fixed moment and empties the log, so timestamps in exported
 * text and file names can be compared exactly. The tests cover several behaviours: the cap on kept
 * entries, listener order and removal, the text export's header, line format and file name,
 * replacement of an export made in the same second, the optional PNG of a live item, and the
 * model's rows following the log until the model is destroyed.
 */
#include "app/server_mode/dev_log.h"
#include "app/server_mode/dev_log_model.h"
#include "app/shell/platform_name.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace murvel::app;

namespace {

// Fixed moment fed to the log clock. It appears as "2026-03-07T09:05:03.000" in exported headers
// and entries, as "20260307-090503" in file names, and as "09:05:03" in the model's time role.
const QDateTime kExportTime(QDate(2026, 3, 7), QTime(9, 5, 3));

// Returns "<missing>" rather than empty text when the file cannot be opened, so a failed
// comparison shows that no file was written rather than an empty one.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// Lists regular files only, sorted by name, so subdirectories never count as exported files.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestDevLog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();
    void keepsTheNewest2000();
    void listenersRunInOrderUntilRemoved();
    void exportWithoutEntries();
    void exportNamesTheFileByTimeAndPlatform();
    void exportTwiceInOneSecondReplaces();
    void exportWritesTheScreenshotWhileTheScreenExists();
    void exportAfterTheScreenIsGoneWritesOnlyText();
    void modelFollowsTheLog();
};

void TestDevLog::init()
{
    // Runs before every test: the fixed clock makes every timestamp equal, and clear removes
    // entries left in the shared singleton by the previous test.
    DevLog::instance().setClock([] { return kExportTime; });
    DevLog::instance().clear();
}

void TestDevLog::cleanupTestCase()
{
    // Hands the singleton an empty clock function in place of the fixed one and empties it after
    // the last test.
    DevLog::instance().setClock({});
    DevLog::instance().clear();
}

void TestDevLog::keepsTheNewest2000()
{
    DevLog &log = DevLog::instance();
    // Adds 2001 entries, one more than the 2000 kept, so "entry 1" is dropped and the log holds
    // "entry 2" through "entry 2001".
    for (int i = 1; i <= 2001; ++i)
        log.info(QStringLiteral("entry %1").arg(i));
    QCOMPARE(log.entries().size(), 2000);
    QCOMPARE(log.entries().first().message, QStringLiteral("entry 2"));
    QCOMPARE(log.entries().last().message, QStringLiteral("entry 2001"));
}

void TestDevLog::listenersRunInOrderUntilRemoved()
{
    DevLog &log = DevLog::instance();
    QStringList calls;
    // Trace: error("boom") calls first then second; after first is removed, clear() calls only
    // second; after second is removed, info("unheard") calls nobody. So calls is first, second,
    // second, and clear itself notifies listeners.
    const auto first = log.addListener([&calls] { calls << QStringLiteral("first"); });
    const auto second = log.addListener([&calls] { calls << QStringLiteral("second"); });
    log.error(QStringLiteral("boom"));
    log.removeListener(first);
    log.clear();
    log.removeListener(second);
    log.info(QStringLiteral("unheard"));
    QCOMPARE(calls, (QStringList{"first", "second", "second"}));
    QCOMPARE(log.entries().size(), 1);
}

void TestDevLog::exportWithoutEntries()
{
    QTemporaryDir dir;
    // The "new/sub" directories do not exist yet, and the export must create them to write the
    // file. The expected header is five lines (title, export time, platform, entry count, a rule
    // of 60 equals signs) followed by one blank line.
    const QString path = QCoro::waitFor(DevLog::instance().exportTo(dir.filePath(QStringLiteral("new/sub")), nullptr));
    QCOMPARE(readText(path), QStringLiteral("Murvelbox Dev Log\n"
                                            "Exported: 2026-03-07T09:05:03.000\n"
                                            "Platform: ")
                                 + platformName()
                                 + QStringLiteral("\nEntries: 0\n") + QString(60, QLatin1Char('=')) + QStringLiteral("\n\n"));
}

void TestDevLog::exportNamesTheFileByTimeAndPlatform()
{
    DevLog::instance().info(QStringLiteral("App directory: /x"));
    DevLog::instance().error(QStringLiteral("Server start failed: no port"));
    QTemporaryDir dir;
    const QString path = QCoro::waitFor(DevLog::instance().exportTo(dir.path(), nullptr));
    // The file name joins a fixed prefix, platformName() and the clock time as yyyyMMdd-HHmmss.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Murvelbox-") + platformName() + QStringLiteral("-20260307-090503.txt"));
#ifdef Q_OS_LINUX
    QCOMPARE(platformName(), QStringLiteral("linux"));
#endif
    // Indexes 0 to 3 hold the header, 4 the rule and 5 the blank line, so the first entry is at
    // index 6. Each entry is the bracketed time with milliseconds, the bracketed upper-case level,
    // then the message.
    const QStringList lines = readText(path).split(QLatin1Char('\n'));
    QCOMPARE(lines.at(3), QStringLiteral("Entries: 2"));
    QCOMPARE(lines.at(6), QStringLiteral("[2026-03-07T09:05:03.000] [INFO] App directory: /x"));
    QCOMPARE(lines.at(7), QStringLiteral("[2026-03-07T09:05:03.000] [ERROR] Server start failed: no port"));
}

void TestDevLog::exportTwiceInOneSecondReplaces()
{
    QTemporaryDir dir;
    // Both exports read the same fixed clock and so get the same name. The second one overwrites
    // the first instead of adding a file, and its header counts the one entry added in between.
    const QString first = QCoro::waitFor(DevLog::instance().exportTo(dir.path(), nullptr));
    DevLog::instance().info(QStringLiteral("later"));
    const QString second = QCoro::waitFor(DevLog::instance().exportTo(dir.path(), nullptr));
    QCOMPARE(second, first);
    QCOMPARE(filesIn(dir.path()).size(), 1);
    QVERIFY(readText(second).contains(QStringLiteral("Entries: 1\n")));
}

void TestDevLog::exportWritesTheScreenshotWhileTheScreenExists()
{
    // A shown, exposed window is needed before the item can be grabbed. The item is 200x120 inside
    // a 300x200 view, so the PNG must take the item's size, not the window's.
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { width: 200; height: 120; color: \"red\" }", QUrl());
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(item, qPrintable(component.errorString()));
    item->setParentItem(view.contentItem());
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QTemporaryDir dir;
    const QString path = QCoro::waitFor(DevLog::instance().exportTo(dir.path(), item.get()));
    // The screenshot sits beside the text file, with the same base name and a .png extension.
    QString png = path;
    png.replace(QStringLiteral(".txt"), QStringLiteral(".png"));
    const QImage image(png);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(200, 120));
    QCOMPARE(QColor(image.pixel(100, 60)), QColor(Qt::red));
}

void TestDevLog::exportAfterTheScreenIsGoneWritesOnlyText()
{
    QTemporaryDir dir;
    // The QPointer turns null when the stack item is destroyed at the end of the block, so
    // exportTo receives a null item and writes only the text file.
    QPointer<QQuickItem> gone;
    {
        QQuickItem item;
        gone = &item;
    }
    QVERIFY(gone.isNull());
    QCoro::waitFor(DevLog::instance().exportTo(dir.path(), gone));
    QCOMPARE(filesIn(dir.path()).size(), 1);
    QVERIFY(filesIn(dir.path()).first().endsWith(QStringLiteral(".txt")));
}

void TestDevLog::modelFollowsTheLog()
{
    // The model is created after init cleared the log, so it starts with no rows. It then gains
    // rows as entries are logged, reporting levels in lower case and times as HH:mm:ss.
    auto model = std::make_unique<DevLogModel>();
    QCOMPARE(model->rowCount(), 0);
    DevLog::instance().info(QStringLiteral("one"));
    DevLog::instance().error(QStringLiteral("two"));
    QCOMPARE(model->rowCount(), 2);
    const QModelIndex last = model->index(1);
    QCOMPARE(model->data(last, DevLogModel::MessageRole).toString(), QStringLiteral("two"));
    QCOMPARE(model->data(last, DevLogModel::LevelRole).toString(), QStringLiteral("error"));
    QCOMPARE(model->data(last, DevLogModel::TimeRole).toString(), QStringLiteral("09:05:03"));
    // These entries, added on top of the two already logged, push the log past its cap, and the
    // row count must stop at kMaxEntries instead of growing.
    for (int i = 0; i < DevLog::kMaxEntries; ++i)
        DevLog::instance().info(QStringLiteral("fill"));
    QCOMPARE(model->rowCount(), DevLog::kMaxEntries);
    model->clear();
    QCOMPARE(model->rowCount(), 0);
    // A closed page no longer listens.
    model.reset();
    DevLog::instance().info(QStringLiteral("after"));
    // Exactly one entry remains, which also shows that model->clear emptied the shared log itself
    // and not only the model's rows.
    QCOMPARE(DevLog::instance().entries().size(), 1);
}

QTEST_MAIN(TestDevLog)
#include "test_dev_log.moc"
