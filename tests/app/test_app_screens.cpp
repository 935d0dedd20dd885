// The screens, loaded offscreen as the program loads them, driven through their objectNames.
#include "app/shell/app_paths.h"
#include "app/shell/app_root.h"
#include "app/shell/app_theme.h"
#include "app/shell/desktop_setup.h"
#include "app/server_mode/dev_log.h"
#include "app/server_mode/server_controller.h"
#include "app_test_support.h"
#include "common/console.h"
#include "sync/pairing_service.h"

#include <QPointer>
#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <stdexcept>

// Links the statically built QML module into the test, so the engine resolves its imports without
// loading a plugin from disk.
Q_IMPORT_QML_PLUGIN(MurvelboxPlugin)

using namespace murvel;
using namespace murvel::app;
using namespace murvel::app::test;

namespace {

MurvelServer::Options modelHostsAt(quint16 port)
{
    MurvelServer::Options options;
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    options.stt.modelHosts.whisperBase = base;
    options.stt.modelHosts.voskBase = base;
    options.stt.allowInsecureHttp = true;
    return options;
}

} // namespace

// One window is opened for the whole class, so the slots share it and run in declaration order.
// Each starts on the screen the previous one left: mode selection, then server control, its pages,
// a stop and a failed start. Reordering them breaks the chain.
class TestAppScreens : public QObject, protected ScreenDriver
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void modeSelectionShowsTheInitErrorAndBothChoicesWork();
    void serverStartShowsTheSpinnerThenTheCards();
    void missingToolShowsTheRedIconAndNoSource();
    void pairingDialogCancelRevokes();
    void dashboardViewCopiesTheAddress();
    void devLogPageShowsRowsExportsAndClears();
    void toolManagerFailedInstallShowsFailedAndTheButton();
    void modelManagerShowsDownloadFailureAndKeepsOnCancel();
    void stopRemovesDashboardAndKeepsDevLog();
    void failedStartShowsTheError();

private:
    void openServerMode();

    // Kept for the whole class because the model manager test downloads from it long after
    // initTestCase.
    std::unique_ptr<NotFoundServer> m_modelHost;
    std::unique_ptr<AppFolder> m_folder;
};

void TestAppScreens::initTestCase()
{
    // Console lines are dropped so the servers' output does not fill the test log.
    setConsoleSink([](const QString &) {});
    m_modelHost = std::make_unique<NotFoundServer>();
    // Port 0 lets the folder's configuration use any port. The model hosts come from the 404
    // server started just above.
    m_folder = std::make_unique<AppFolder>(0, modelHostsAt(m_modelHost->port()));
    // A downloaded Vosk model, for the delete dialog.
    QDir().mkpath(m_folder->path() + QStringLiteral("/models/vosk/vosk-model-small-en-us-0.15"));
    // Documents resolve to the app folder, where the program finds the configuration and the
    // models folder created above.
    setResolvedPaths({m_folder->path(), QDir::tempPath()});
    // A step that always throws makes the mode selection page show its init error card, which the
    // first test checks.
    AppRoot::setStartupStep([](ResolvedPaths) -> QCoro::Task<void> {
        throw std::runtime_error("box store is locked");
        co_return;
    });
    openMainWindow();
    QVERIFY(m_window);
}

void TestAppScreens::cleanupTestCase()
{
    // The engine is destroyed first so the screens and their server go away. Only then does the
    // test wait for every pending server stop to finish, before the static step is reset.
    m_engine.reset();
    QCoro::waitFor(ServerStops::instance().waitIdle());
    AppRoot::setStartupStep({});
}

void TestAppScreens::modeSelectionShowsTheInitErrorAndBothChoicesWork()
{
    QTRY_VERIFY(shown(QStringLiteral("modeSelectionPage")));
    QVERIFY(shown(QStringLiteral("initErrorCard")));
    QCOMPARE(text(QStringLiteral("initErrorText")),
             QStringLiteral("Local cache init failed: box store is locked\nClient mode may have limited offline support."));
    // Even in a 1280-pixel window the choices stay at most 500 pixels wide.
    QQuickItem *choices = item(QStringLiteral("modeChoices"));
    QVERIFY(choices->width() <= 500);
    saveScreenshots(m_window, QStringLiteral("mode-selection-init-error"));

    click(QStringLiteral("clientModeChoice"));
    QTRY_VERIFY(shown(QStringLiteral("appShell")));
    // The shell offers no way back (a start chooses once); the page starts over as after a stop.
    QVERIFY(QMetaObject::invokeMethod(find(QStringLiteral("modeSelectionPage")), "restartRequested"));
    QTRY_VERIFY(shown(QStringLiteral("serverModeChoice")));
    // The shell must be destroyed, not merely hidden, so find no longer returns it.
    QTRY_VERIFY(!find(QStringLiteral("appShell")));
}

void TestAppScreens::openServerMode()
{
    // Shared by the slots that need the server control screen; the start itself runs on its own
    // after this.
    click(QStringLiteral("serverModeChoice"));
    QTRY_VERIFY(shown(QStringLiteral("serverControlScreen")));
}

void TestAppScreens::serverStartShowsTheSpinnerThenTheCards()
{
    openServerMode();
    // The start runs without a click; while it runs there is a spinner and no card.
    QTRY_COMPARE(text(QStringLiteral("statusText")), QStringLiteral("Starting..."));
    QVERIFY(shown(QStringLiteral("startingSpinner")));
    // While starting, the spinner takes the place of the status icon and none of the three cards
    // is drawn.
    QVERIFY(!shown(QStringLiteral("statusIcon")));
    for (const char *card : {"connectionCard", "syncCard", "toolsCard"})
        QVERIFY2(!shown(QString::fromLatin1(card)), card);
    // Start/stop stays disabled until the start settles, so it cannot be pressed mid-start.
    QVERIFY(!item(QStringLiteral("startStopButton"))->isEnabled());
    saveScreenshots(m_window, QStringLiteral("server-starting"));

    // Waits up to 20 seconds for the server to come up, well beyond the default QTRY timeout.
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("statusText")), QStringLiteral("Running"), 20000);
    QVERIFY(!shown(QStringLiteral("startingSpinner")));
    QVERIFY(shown(QStringLiteral("statusIcon")));
    for (const char *card : {"connectionCard", "syncCard", "toolsCard"})
        QVERIFY2(shown(QString::fromLatin1(card)), card);
    QVERIFY(shown(QStringLiteral("dashboardButton")));
    QVERIFY(shown(QStringLiteral("devLogButton")));
    QCOMPARE(text(QStringLiteral("startStopButton")), QStringLiteral("Stop Server"));
    QVERIFY(item(QStringLiteral("startStopButton"))->isEnabled());
    saveScreenshots(m_window, QStringLiteral("server-running"));
}

void TestAppScreens::missingToolShowsTheRedIconAndNoSource()
{
    // The controller is a named object in the QML tree, so the test reads the same tool table the
    // screen draws from.
    auto *controller = qobject_cast<ServerController *>(find(QStringLiteral("serverController")));
    QVERIFY(controller);
    int checked = 0;
    // For each tool row, an available tool shows its source in parentheses and a success-coloured
    // icon. A missing one hides the source and uses the danger colour.
    for (const QString &tool : {QStringLiteral("ffmpeg"), QStringLiteral("yt-dlp"), QStringLiteral("whisper")}) {
        QQuickItem *row = item(QStringLiteral("toolRow_") + tool);
        QVERIFY(row);
        const bool available = controller->tools().value(tool).toBool();
        QObject *icon = findByName(row, QStringLiteral("toolIcon"));
        auto *source = qobject_cast<QQuickItem *>(findByName(row, QStringLiteral("toolSource")));
        QCOMPARE(source->isVisible(), available);
        QCOMPARE(icon->property("color").value<QColor>(), available ? cyberpunkDark().success : cyberpunkDark().danger);
        if (available)
            QCOMPARE(source->property("text").toString(),
                     QLatin1Char('(') + controller->tools().value(tool + QStringLiteral("_source")).toString() + QLatin1Char(')'));
        // Counts missing tools. If none are missing on this machine, only the available branch
        // ran, so the test reports a skip instead of a pass.
        checked += available ? 0 : 1;
    }
    if (checked == 0)
        QSKIP("every tool is installed here; the missing case is not drawn");
}

void TestAppScreens::pairingDialogCancelRevokes()
{
    auto *controller = qobject_cast<ServerController *>(find(QStringLiteral("serverController")));
    click(QStringLiteral("pairingButton"));
    QObject *dialog = find(QStringLiteral("pairingPinDialog"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    const QString pin = text(QStringLiteral("pinText"));
    QCOMPARE(pin.size(), 6);
    QCOMPARE(text(QStringLiteral("pairingUrl")), QStringLiteral("murvelbox://127.0.0.1:%1?pin=%2").arg(controller->port()).arg(pin));
    saveScreenshots(m_window, QStringLiteral("pairing-pin-dialog"));
    click(QStringLiteral("pinCancelButton"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // Cancelling must revoke the PIN in the pairing service itself, not only close the dialog.
    QVERIFY(!controller->server()->pairingService()->validatePin(pin));
}

void TestAppScreens::dashboardViewCopiesTheAddress()
{
    auto *controller = qobject_cast<ServerController *>(find(QStringLiteral("serverController")));
    click(QStringLiteral("dashboardButton"));
    QTRY_VERIFY(shown(QStringLiteral("dashboardView")));
    QTRY_VERIFY(!shown(QStringLiteral("serverControlScreen")));
    const QString address = text(QStringLiteral("dashboardAddress"));
    // The dashboard address carries the controller's token as a query parameter.
    QCOMPARE(address, QStringLiteral("http://127.0.0.1:%1?token=%2").arg(controller->port()).arg(controller->token()));
    // The not-available message must name a platform, and on the platforms this test runs on it
    // must not be Windows.
    QVERIFY(!text(QStringLiteral("notAvailableText")).contains(QStringLiteral("Windows")));
    QVERIFY(text(QStringLiteral("notAvailableText")).startsWith(QStringLiteral("Embedded dashboard is not available on ")));
    click(QStringLiteral("copyUrlButton"));
    // The clipboard holds the address as soon as the click returns.
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    QTRY_VERIFY(shown(QStringLiteral("toastLabel")));
    QCOMPARE(text(QStringLiteral("toastLabel")), QStringLiteral("URL copied to clipboard"));
    saveScreenshots(m_window, QStringLiteral("dashboard-view"));
    // The page may be destroyed when it is popped.
    const QPointer<QQuickItem> view = item(QStringLiteral("dashboardView"));
    click(QStringLiteral("backButton"));
    // Any of three outcomes passes: the page object was deleted, it is hidden, or it is no longer
    // found by name.
    QTRY_VERIFY(!view || !view->isVisible() || !find(QStringLiteral("dashboardView")));
    QTRY_VERIFY(shown(QStringLiteral("serverControlScreen")));
}

void TestAppScreens::devLogPageShowsRowsExportsAndClears()
{
    click(QStringLiteral("devLogButton"));
    QObject *page = find(QStringLiteral("devLogPage"));
    QTRY_VERIFY(page->property("opened").toBool());
    QTRY_VERIFY(shown(QStringLiteral("devLogList")));
    // Earlier steps, including the server start, must have left at least five log rows.
    QVERIFY(item(QStringLiteral("devLogList"))->property("count").toInt() >= 5);
    saveScreenshots(m_window, QStringLiteral("dev-log"));

    QTemporaryDir exportDir;
    // The folder dialog is bypassed by calling exportToFolder directly with a local file URL.
    QVERIFY(QMetaObject::invokeMethod(page, "exportToFolder", Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(exportDir.path())))));
    QTRY_VERIFY(text(QStringLiteral("toastLabel")).startsWith(QStringLiteral("Exported to: ")));
    const QStringList files = QDir(exportDir.path()).entryList(QDir::Files, QDir::Name);
    // Export writes exactly two files. Sorted by name the .png comes first, and the toast names
    // the full path of the .txt.
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0).endsWith(QStringLiteral(".png")));
    QVERIFY(files.at(1).endsWith(QStringLiteral(".txt")));
    QCOMPARE(text(QStringLiteral("toastLabel")), QStringLiteral("Exported to: ") + QDir(exportDir.path()).filePath(files.at(1)));

    // Clearing empties the list, so the empty-state text replaces it.
    click(QStringLiteral("clearLogAction"));
    QTRY_VERIFY(shown(QStringLiteral("emptyLogText")));
    QCOMPARE(text(QStringLiteral("emptyLogText")), QStringLiteral("No log entries yet."));
    // A new entry shows up live.
    DevLog::instance().info(QStringLiteral("live entry"));
    QTRY_VERIFY(shown(QStringLiteral("devLogList")));
    saveScreenshots(m_window, QStringLiteral("dev-log-live"));
    // Closed through its method, leaving the server control screen on top for the next test.
    QVERIFY(QMetaObject::invokeMethod(page, "close"));
    QTRY_VERIFY(!page->property("visible").toBool());
}

void TestAppScreens::toolManagerFailedInstallShowsFailedAndTheButton()
{
    click(QStringLiteral("manageToolsButton"));
    QTRY_VERIFY(shown(QStringLiteral("toolManagerPage")));
    QTRY_VERIFY(!shown(QStringLiteral("serverControlScreen")));
    QObject *manager = find(QStringLiteral("toolManager"));
    // Tool detection may take long; loading turns false once the cards are filled, up to 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!manager->property("loading").toBool(), 20000);
    saveScreenshots(m_window, QStringLiteral("tool-manager"));

    QString missing;
    // Takes the first tool, in this order, whose card says not installed.
    for (const QString &tool : {QStringLiteral("whisper"), QStringLiteral("yt-dlp"), QStringLiteral("ffmpeg")}) {
        QQuickItem *card = item(QStringLiteral("toolCard_") + tool);
        QVERIFY(card);
        auto *notInstalled = qobject_cast<QQuickItem *>(findByName(card, QStringLiteral("notInstalledText")));
        if (notInstalled->isVisible() && missing.isEmpty())
            missing = tool;
    }
    if (missing.isEmpty())
        QSKIP("every tool is installed here");
    QQuickItem *card = item(QStringLiteral("toolCard_") + missing);
    auto *button = qobject_cast<QQuickItem *>(findByName(card, QStringLiteral("installButton")));
    QVERIFY(button->isVisible());
    QCOMPARE(button->property("text").toString(), QStringLiteral("Install"));
    // Pressed through the clicked signal. The test expects the install to fail here: the status
    // reads Failed in the danger colour, and the Install button comes back.
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    auto *status = qobject_cast<QQuickItem *>(findByName(card, QStringLiteral("installStatus")));
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisible() && status->property("text").toString() == QLatin1String("Failed"), 20000);
    QCOMPARE(status->property("color").value<QColor>(), cyberpunkDark().danger);
    QTRY_VERIFY(button->isVisible());
    saveScreenshots(m_window, QStringLiteral("tool-manager-install-failed"));
}

void TestAppScreens::modelManagerShowsDownloadFailureAndKeepsOnCancel()
{
    // The models page opens on top of the tool manager, which is why two back presses are needed
    // at the end.
    click(QStringLiteral("sttModelsAction"));
    QTRY_VERIFY(shown(QStringLiteral("modelManagerPage")));
    QTRY_VERIFY(!shown(QStringLiteral("toolManagerPage")));
    QObject *manager = find(QStringLiteral("modelManager"));
    QTRY_VERIFY(!manager->property("loading").toBool());
    // Only when no speech backend is active are the warning text and warning-coloured icon
    // checked.
    if (manager->property("activeBackend").toString() == QLatin1String("none")) {
        QCOMPARE(text(QStringLiteral("backendText")), QStringLiteral("No backend available"));
        QCOMPARE(item(QStringLiteral("backendIcon"))->property("color").value<QColor>(), cyberpunkDark().warning);
    }
    saveScreenshots(m_window, QStringLiteral("model-manager"));

    QQuickItem *card = item(QStringLiteral("modelCard_tiny"));
    QVERIFY(card);
    auto *download = qobject_cast<QQuickItem *>(findByName(card, QStringLiteral("downloadModelButton")));
    QVERIFY(download->property("text").toString().startsWith(QStringLiteral("Download (")));
    // The download goes to the 404 host from initTestCase, so it fails with the HTTP status in the
    // card's message.
    QVERIFY(QMetaObject::invokeMethod(download, "clicked"));
    // The cards are built again when the list reloads after the download.
    const auto modelStatus = [this] {
        return qobject_cast<QQuickItem *>(findByName(item(QStringLiteral("modelCard_tiny")), QStringLiteral("modelStatus")));
    };
    QTRY_VERIFY_WITH_TIMEOUT(modelStatus() && modelStatus()->isVisible()
                                 && modelStatus()->property("text").toString().startsWith(QStringLiteral("Failed")),
                             20000);
    QCOMPARE(modelStatus()->property("text").toString(), QStringLiteral("Failed: Bad state: HTTP 404 downloading model"));
    QCOMPARE(modelStatus()->property("color").value<QColor>(), cyberpunkDark().danger);
    // The cards were rebuilt, so the old button pointer may be stale and is looked up again.
    download = qobject_cast<QQuickItem *>(findByName(item(QStringLiteral("modelCard_tiny")), QStringLiteral("downloadModelButton")));
    QTRY_VERIFY(download->isVisible());
    saveScreenshots(m_window, QStringLiteral("model-manager-download-failed"));

    // The Vosk folder created in initTestCase makes this model count as downloaded, so its card
    // offers delete.
    const QString voskCard = QStringLiteral("modelCard_vosk-model-small-en-us-0.15");
    auto *remove = qobject_cast<QQuickItem *>(findByName(item(voskCard), QStringLiteral("deleteModelButton")));
    QVERIFY(remove && remove->isVisible());
    QVERIFY(QMetaObject::invokeMethod(remove, "clicked"));
    QObject *dialog = find(QStringLiteral("deleteModelDialog"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    saveScreenshots(m_window, QStringLiteral("model-delete-dialog"));
    click(QStringLiteral("deleteCancelButton"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // Cancel keeps the model folder on disk, and its card still offers delete.
    QVERIFY(QDir(m_folder->path() + QStringLiteral("/models/vosk/vosk-model-small-en-us-0.15")).exists());
    remove = qobject_cast<QQuickItem *>(findByName(item(voskCard), QStringLiteral("deleteModelButton")));
    QVERIFY(remove && remove->isVisible());

    // Back to the control screen through both pages.
    click(QStringLiteral("backButton"));
    // Each back press pops one page and destroys it, so find returns null for the popped page.
    QTRY_VERIFY(!find(QStringLiteral("modelManagerPage")));
    QTRY_VERIFY(shown(QStringLiteral("toolManagerPage")));
    click(QStringLiteral("backButton"));
    QTRY_VERIFY(!find(QStringLiteral("toolManagerPage")));
    QTRY_VERIFY(shown(QStringLiteral("serverControlScreen")));
}

void TestAppScreens::stopRemovesDashboardAndKeepsDevLog()
{
    // The server has been running since serverStartShowsTheSpinnerThenTheCards, so this click
    // stops it.
    click(QStringLiteral("startStopButton"));
    QTRY_COMPARE(text(QStringLiteral("statusText")), QStringLiteral("Stopped"));
    // The dashboard needs a running server, while the dev log stays reachable after the stop.
    QVERIFY(!shown(QStringLiteral("dashboardButton")));
    QVERIFY(shown(QStringLiteral("devLogButton")));
    for (const char *card : {"connectionCard", "syncCard", "toolsCard"})
        QVERIFY2(!shown(QString::fromLatin1(card)), card);
    QCOMPARE(text(QStringLiteral("startStopButton")), QStringLiteral("Start Server"));
    saveScreenshots(m_window, QStringLiteral("server-stopped"));
}

void TestAppScreens::failedStartShowsTheError()
{
    // Holds a loopback port so the next start finds it taken.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    // Rewrites the configuration with the held port. The holder lives as a local until this
    // function returns, past the point where the error shows.
    m_folder->writeConfig(holder.serverPort());
    click(QStringLiteral("startStopButton"));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("statusText")), QStringLiteral("Error"), 20000);
    QVERIFY(shown(QStringLiteral("errorText")));
    QVERIFY(text(QStringLiteral("errorText")).startsWith(QStringLiteral("Cannot listen on 127.0.0.1:")));
    QCOMPARE(item(QStringLiteral("errorText"))->property("color").value<QColor>(), cyberpunkDark().danger);
    // In the error state the detail line is hidden, and the danger-coloured error text carries the
    // reason.
    QVERIFY(!shown(QStringLiteral("statusDetail")));
    QCOMPARE(text(QStringLiteral("startStopButton")), QStringLiteral("Start Server"));
    QVERIFY(item(QStringLiteral("startStopButton"))->isEnabled());
    saveScreenshots(m_window, QStringLiteral("server-start-failed"));

    // Back to a fresh mode selection page.
    click(QStringLiteral("backButton"));
    // Back from an error leads to a fresh mode selection page with the server screen destroyed.
    QTRY_VERIFY(shown(QStringLiteral("serverModeChoice")));
    QTRY_VERIFY(!find(QStringLiteral("serverControlScreen")));
    saveScreenshots(m_window, QStringLiteral("mode-selection"));
}

QTEST_MAIN(TestAppScreens)
#include "test_app_screens.moc"
