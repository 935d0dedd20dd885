/*
 * Checks the app shell's startup plumbing. It covers three things: the resolved-paths provider
 * refuses to answer until paths are set, chooseAppDir picks between a requested folder, the
 * program folder and a fallback, and AppRoot runs its startup step once and records a thrown
 * error. The startup step is a static hook shared by every AppRoot, so cleanup clears it after
 * each test function.
 */
#include "app/shell/app_paths.h"
#include "app/shell/app_root.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace murvel::app;

class TestAppPaths : public QObject
{
    Q_OBJECT
private slots:
    void unsetPathsAreAStateError();
    void appDirChoice_data();
    void appDirChoice();
    void rootRunsTheStartupStepOnce();
    void rootReportsAFailedStartup();
    void cleanup();
};

// Declared first so that no earlier test in this process has called setResolvedPaths. Once paths
// are set, nothing here unsets them, and the throwing branch could not be reached.
void TestAppPaths::unsetPathsAreAStateError()
{
    try {
        resolvedPathsProvider();
        QFAIL("no error without paths");
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Bad state: resolvedPathsProvider must be overridden with pre-resolved paths at startup"));
    }
    setResolvedPaths({QStringLiteral("/docs"), QStringLiteral("/tmp")});
    QCOMPARE(resolvedPathsProvider().documentsDir, QStringLiteral("/docs"));
}

void TestAppPaths::appDirChoice_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("programDirWritable");
    QTest::addColumn<QString>("expected");

    // With a folder requested it wins even over a writable program folder. With none requested, a
    // writable program folder is used, else the fallback.
    QTest::newRow("--app-dir wins") << "requested" << true << "requested";
    QTest::newRow("writable program folder") << "" << true << "program";
    QTest::newRow("read-only program folder") << "" << false << "fallback";
}

void TestAppPaths::appDirChoice()
{
    QFETCH(QString, requested);
    QFETCH(bool, programDirWritable);
    QFETCH(QString, expected);

    QTemporaryDir temp;
    const QDir base(temp.path());
    // Under a plain file nothing can be created, whoever runs the test.
    QFile blocker(base.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // In the read-only row programDir is base/file/program: its parent is a regular file, so
    // neither mkpath nor canCreateFilesIn can succeed there.
    const QString programDir = programDirWritable ? base.filePath(QStringLiteral("program"))
                                                  : base.filePath(QStringLiteral("file/program"));
    // The writable program folder is made in every row, so rows differ only in which path is
    // handed to chooseAppDir.
    QDir().mkpath(base.filePath(QStringLiteral("program")));
    const QString fallback = base.filePath(QStringLiteral("fallback"));
    // An empty request stands for no --app-dir. A non-empty one becomes a path inside the
    // temporary folder.
    const QString asked = requested.isEmpty() ? QString() : base.filePath(requested);

    const QString chosen = chooseAppDir(asked, programDir, fallback);
    const QString wanted = expected == QLatin1String("program") ? programDir
                         : expected == QLatin1String("fallback") ? fallback
                                                                 : base.filePath(requested);
    QCOMPARE(chosen, wanted);
    // The writability probe on its own must agree with the row's flag.
    QCOMPARE(canCreateFilesIn(programDir), programDirWritable);
}

void TestAppPaths::rootRunsTheStartupStepOnce()
{
    setResolvedPaths({QStringLiteral("/docs"), QStringLiteral("/tmp")});
    int runs = 0;
    QString documents;
    // The lambda captures locals by reference, so it must have run before this function returns.
    // The QTRY_VERIFY below waits for that.
    AppRoot::setStartupStep([&runs, &documents](ResolvedPaths paths) -> QCoro::Task<void> {
        ++runs;
        documents = paths.documentsDir;
        co_return;
    });
    AppRoot root;
    root.startUp();
    // The second call comes while the first step is still pending; runs staying at 1 proves it is
    // ignored.
    root.startUp();
    // Right after startUp the root is not yet initialized: the step finishes later through the
    // event loop, not inside the call.
    QVERIFY(!root.initialized());
    QTRY_VERIFY(root.initialized());
    QCOMPARE(runs, 1);
    QCOMPARE(documents, QStringLiteral("/docs"));
    QVERIFY(root.initError().isEmpty());
}

void TestAppPaths::rootReportsAFailedStartup()
{
    setResolvedPaths({QStringLiteral("/docs"), QStringLiteral("/tmp")});
    AppRoot::setStartupStep([](ResolvedPaths) -> QCoro::Task<void> {
        // The throw comes before co_return; the co_return is what makes the lambda a coroutine
        // returning a Task.
        throw std::runtime_error("cache folder locked");
        co_return;
    });
    AppRoot root;
    root.startUp();
    // A failed step still ends with initialized true, and the exception's what() text is kept in
    // initError.
    QTRY_VERIFY(root.initialized());
    QCOMPARE(root.initError(), QStringLiteral("cache folder locked"));
}

void TestAppPaths::cleanup()
{
    // Clears the static step so a later test never runs a lambda whose captured references are
    // gone.
    AppRoot::setStartupStep({});
}

QTEST_GUILESS_MAIN(TestAppPaths)
#include "test_app_paths.moc"
