/*
 * Drives `ServerController` through start, failed start, stop, leaving and pairing PINs, against
 * real sockets on 127.0.0.1. `init` gives every test a fresh `AppFolder` and an empty `DevLog`,
 * and the assertions read back that log. `cleanup` waits for `ServerStops` to be idle before
 * dropping the folder, so no background stop is pending when it goes. `startAndRecordDetails` runs
 * a whole start and returns the distinct status details it passed through, and `devLogHas` looks
 * for an exact log message.
 */
#include "app/server_mode/dev_log.h"
#include "app/server_mode/server_controller.h"
#include "app_test_support.h"
#include "common/console.h"
#include "sync/pairing_service.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace murvel;
using namespace murvel::app;
using namespace murvel::app::test;

namespace {

// Every distinct detail text the controller shows during a start, in order.
QStringList startAndRecordDetails(ServerController &controller)
{
    QStringList details;
    // The controller is the connection's context; a detail is recorded only when it differs from
    // the last recorded one, so repeated `changed` signals with the same detail collapse into one
    // entry.
    QObject::connect(&controller, &ServerController::changed, &controller, [&] {
        if (details.isEmpty() || details.last() != controller.statusDetail())
            details << controller.statusDetail();
    });
    // `waitFor` spins the event loop until the start coroutine finishes, so every `changed` signal
    // is seen.
    QCoro::waitFor(controller.startServer());
    // The lambda holds `details` by reference, so it is disconnected before that local list goes
    // out of scope.
    QObject::disconnect(&controller, &ServerController::changed, &controller, nullptr);
    return details;
}

bool devLogHas(const QString &text)
{
    // Matches whole messages only; a substring does not count.
    for (const LogEntry &entry : DevLog::instance().entries())
        if (entry.message == text)
            return true;
    return false;
}

} // namespace

class TestServerController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startPassesThroughEveryStepAndRuns();
    void secondStartWhileStartingIsIgnored();
    void takenPortGivesErrorThenStartWorks();
    void stopStopsTheServer();
    void backWhileRunningThenStartAgain();
    void pinTwiceLeavesOnlyTheSecond();
    void cancelRevokesThePin();

private:
    std::unique_ptr<AppFolder> m_folder;
};

void TestServerController::initTestCase()
{
    // Console output is discarded for the whole case.
    setConsoleSink([](const QString &) {});
}

void TestServerController::init()
{
    m_folder = std::make_unique<AppFolder>();
    DevLog::instance().clear();
}

void TestServerController::cleanup()
{
    // Waiting here covers servers that tests left stopping in the background before the folder
    // they use is deleted.
    QCoro::waitFor(ServerStops::instance().waitIdle());
    m_folder.reset();
}

void TestServerController::startPassesThroughEveryStepAndRuns()
{
    ServerController controller;
    QCOMPARE(controller.status(), QStringLiteral("Stopped"));
    QCOMPARE(controller.localIp(), QStringLiteral("..."));
    QCOMPARE(controller.port(), 8004);
    QVERIFY(controller.logsDir().isEmpty());

    const QStringList details = startAndRecordDetails(controller);
    // The trailing empty string shows that the detail is cleared once the server runs.
    QCOMPARE(details, (QStringList{"Preparing directories...", "Loading config...", "Resolving tools...",
                                   "Starting server...", "Initializing job queue...", "Starting sync engine...",
                                   "Initializing users...", "Initializing speech-to-text...",
                                   "Initializing platform tools...", "Starting HTTP server...", ""}));
    QVERIFY(controller.running());
    QCOMPARE(controller.status(), QStringLiteral("Running"));
    QVERIFY(!controller.hasError());
    QCOMPARE(controller.localIp(), QStringLiteral("127.0.0.1"));
    // The folder's config gives port 0 (see the "Config loaded" check below), so the system picks
    // the port, which therefore differs from the 8004 shown before the start.
    QVERIFY(controller.port() > 0 && controller.port() != 8004);
    QCOMPARE(controller.token().size(), 43);
    // Worked example: a token starting "abcdefgh" previews as "abcdefgh...".
    QCOMPARE(controller.tokenPreview(), controller.token().left(8) + QStringLiteral("..."));
    QCOMPARE(controller.dashboardUrl(), QStringLiteral("http://127.0.0.1:%1?token=%2").arg(controller.port()).arg(controller.token()));
    QVERIFY(controller.tools().contains(QStringLiteral("ffmpeg")));
    QVERIFY(controller.tools().contains(QStringLiteral("whisper_source")));
    QVERIFY(controller.hasDeviceName());
    QVERIFY(!controller.deviceName().isEmpty());
    QCOMPARE(controller.peerCount(), 0);
    QCOMPARE(controller.logsDir(), m_folder->path() + QStringLiteral("/logs"));
    QVERIFY(devLogHas(QStringLiteral("App directory: ") + m_folder->path()));
    QVERIFY(devLogHas(QStringLiteral("Config loaded (port: 0)")));
    QVERIFY(devLogHas(QStringLiteral("Server started on 127.0.0.1:%1").arg(controller.port())));
    QVERIFY(devLogHas(QStringLiteral("Sync peers: 0")));
    // The server answers.
    QTcpSocket socket;
    // A successful connection proves the server is really listening on the reported port.
    socket.connectToHost(QHostAddress::LocalHost, quint16(controller.port()));
    QVERIFY(socket.waitForConnected(5000));
}

void TestServerController::secondStartWhileStartingIsIgnored()
{
    ServerController controller;
    // The first start is kept unawaited; `starting()` is already true before anything is awaited.
    QCoro::Task<void> first = controller.startServer();
    QVERIFY(controller.starting());
    QCoro::waitFor(controller.startServer());
    QCoro::waitFor(std::move(first));
    QVERIFY(controller.running());
    QVERIFY(!controller.starting());
    int starts = 0;
    // Exactly one "Server started on" entry proves the second start did no work.
    for (const LogEntry &entry : DevLog::instance().entries())
        starts += entry.message.startsWith(QStringLiteral("Server started on ")) ? 1 : 0;
    QCOMPARE(starts, 1);
}

void TestServerController::takenPortGivesErrorThenStartWorks()
{
    // `holder` occupies a system-chosen port, and the config then asks the controller for that
    // same port, so its start must fail.
    auto holder = std::make_unique<QTcpServer>();
    QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
    const quint16 port = holder->serverPort();
    m_folder->writeConfig(port);

    ServerController controller;
    QCoro::waitFor(controller.startServer());
    QCOMPARE(controller.status(), QStringLiteral("Error"));
    QVERIFY(!controller.running());
    QVERIFY(controller.hasError());
    // `QVERIFY2` prints the actual error text if the prefix does not match.
    QVERIFY2(controller.error().startsWith(QStringLiteral("Cannot listen on 127.0.0.1:%1").arg(port)), qPrintable(controller.error()));
    QVERIFY(controller.statusDetail().isEmpty());
    QVERIFY(devLogHas(QStringLiteral("Server start failed: ") + controller.error()));
    QVERIFY(!controller.logsDir().isEmpty());

    // Freeing the port and starting the same controller again must succeed on that port and clear
    // the error.
    holder.reset();
    QCoro::waitFor(controller.startServer());
    QVERIFY2(controller.running(), qPrintable(controller.error()));
    QCOMPARE(controller.port(), int(port));
    QVERIFY(!controller.hasError());
}

void TestServerController::stopStopsTheServer()
{
    ServerController controller;
    QCoro::waitFor(controller.startServer());
    const quint16 port = quint16(controller.port());
    QCoro::waitFor(controller.stopServer());
    QCOMPARE(controller.status(), QStringLiteral("Stopped"));
    QVERIFY(!controller.running());
    QVERIFY(!controller.server());
    QVERIFY(!controller.logsDir().isEmpty());
    // Binding the same port again proves the stop released it.
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

void TestServerController::backWhileRunningThenStartAgain()
{
    // A fixed port makes the second controller need the same port the first one holds.
    const quint16 port = freePort();
    m_folder->writeConfig(port);
    auto first = std::make_unique<ServerController>();
    QCoro::waitFor(first->startServer());
    QVERIFY(first->running());
    // The `QPointer` becomes null once the first server object is destroyed, which the final
    // `QTRY_VERIFY` polls for.
    QPointer<MurvelServer> firstServer = first->server();

    // Back to mode selection: the screen goes at once, its server stops in the background.
    first->leave();
    // The controller is destroyed right after `leave()`, while its server may still be stopping.
    first.reset();

    ServerController second;
    QCoro::waitFor(second.startServer());
    QVERIFY2(second.running(), qPrintable(second.error()));
    QCOMPARE(second.port(), int(port));
    QVERIFY(second.server() != nullptr);
    // By the time the second start has finished, no background stop is still pending.
    QVERIFY(ServerStops::instance().idle());
    QTRY_VERIFY(firstServer.isNull());
}

void TestServerController::pinTwiceLeavesOnlyTheSecond()
{
    ServerController controller;
    // Before any start there is no server, so no PIN can be shown.
    QVERIFY(!controller._showPairingPin());
    QCoro::waitFor(controller.startServer());
    QVERIFY(controller._showPairingPin());
    const QString first = controller.pairingPin();
    QVERIFY(controller._showPairingPin());
    const QString second = controller.pairingPin();
    QCOMPARE(second.size(), 6);
    QCOMPARE(controller.pairingUrl(), QStringLiteral("murvelbox://127.0.0.1:%1?pin=%2").arg(controller.port()).arg(second));
    QVERIFY(devLogHas(QStringLiteral("Pairing PIN generated")));
    for (const LogEntry &entry : DevLog::instance().entries())
        QVERIFY(!entry.message.contains(second));
    sync::PairingService *pairing = controller.server()->pairingService();
    QCOMPARE(pairing->currentPin(), std::optional<QString>(second));
    // Two random PINs can coincide, so the first is only checked as revoked when it differs.
    if (first != second)
        QVERIFY(!pairing->validatePin(first));
    QVERIFY(pairing->validatePin(second));
}

void TestServerController::cancelRevokesThePin()
{
    ServerController controller;
    QCoro::waitFor(controller.startServer());
    QVERIFY(controller._showPairingPin());
    const QString pin = controller.pairingPin();
    controller.cancelPairingPin();
    sync::PairingService *pairing = controller.server()->pairingService();
    // Cancelling clears the current PIN and makes the shown one fail validation.
    QVERIFY(!pairing->currentPin());
    QVERIFY(!pairing->validatePin(pin));
}

QTEST_GUILESS_MAIN(TestServerController)
#include "test_server_controller.moc"
