// The update prompts on screen: the shell's start-up check and its message bar, the settings
// card's switch, button, result line and dialog, against a fake update server on 127.0.0.1.
#include "app/shell/app_paths.h"
#include "app/shell/app_root.h"
#include "app/companion/companion.h"
#include "app/companion/update_prompter.h"
#include "app_test_support.h"
#include "client/client_state.h"
#include "client/update_service.h"
#include "common/console.h"
#include "fake_http_server.h"
#include "support/test_server.h"

#include <QDesktopServices>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(MurvelboxPlugin)

using namespace murvel;
using namespace murvel::app;
using namespace murvel::app::test;
using murvel::test::FakeHttpServer;
using murvel::test::FakeReply;
using murvel::test::SeenRequest;
using murvel::test::TestServer;

namespace {

// The same token goes into the server config and the client settings, so the client is accepted by
// the test server.
const QString kToken = QStringLiteral("update-prompts-test-token-0123456789abcdefghijk");

// Builds a handler that gives every request the same status and body as JSON; the last two reply
// fields stay false and empty.
FakeHttpServer::Handler answering(int status, const QByteArray &body)
{
    return [status, body](const SeenRequest &) { return FakeReply{status, body, "application/json", false, {}}; };
}

// A newer release with a download address and two lines of notes; the address is only compared
// with what `OpenedUrls` catches.
const QByteArray kNewRelease =
    R"({"update_available":true,"latest_version":"3.1.0","download_url":"http://127.0.0.1:9/get","release_notes":"Faster sync.\nNew themes."})";

} // namespace

// Stands in for the system browser: every address the program opens lands here.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were opened; `init` clears the list for each test.
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// `ScreenDriver` supplies `m_engine`, `m_window`, `openMainWindow` and the find, shown, text and
// click helpers used below.
class TestUpdatePrompts : public QObject, protected ScreenDriver
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startupCheckShowsTheBarOncePerShell();
    void startupCheckWaitsForTheSwitch();
    void manualCheck_data();
    void manualCheck();
    void dialogButtons_data();
    void dialogButtons();
    void switchIsStoredAtOnce();
    void noUpdateServerSendsNothing();

private:
    // A new shell, as choosing Client Mode builds it.
    void openShell();
    void openSettings();
    void setAutoUpdate(bool on);
    int updateRequests() const;

    // Holds the resolved app folder and the settings file; as the first member it is destroyed
    // after the others.
    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<FakeHttpServer> m_updates;
    std::unique_ptr<client::ClientState> m_state;
    QString m_settingsFile;
    OpenedUrls m_opened;
};

void TestUpdatePrompts::initTestCase()
{
    const quint16 port = freePort();
    // Paths are set before `TestServer` and `ClientState` are built, so both use the temporary
    // folder.
    setResolvedPaths({m_dir.path(), QDir::tempPath()});
    TestServer::Setup setup;
    // The test server listens on the chosen free port with the shared token.
    setup.editConfig = [port](Json &document) {
        document["server"]["port"] = port;
        document["server"]["auth_token"] = sstr(kToken);
    };
    m_server = std::make_unique<TestServer>(setup);
    setConsoleSink([](const QString &) {});
    // By default the fake update server announces a newer release; `init` puts this handler back
    // before each test.
    m_updates = std::make_unique<FakeHttpServer>(answering(200, kNewRelease));

    // The settings file is written and synced before `ClientState` is built, so the state starts
    // from these values.
    QSettings stored(m_dir.filePath(QStringLiteral("settings/client.ini")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("serverUrl"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    stored.setValue(QStringLiteral("authToken"), kToken);
    // The update server address is stored with a trailing slash; `noUpdateServerSendsNothing`
    // restores it in the same form.
    stored.setValue(QStringLiteral("updateServerUrl"), m_updates->baseUrl() + QLatin1Char('/'));
    stored.sync();
    m_settingsFile = stored.fileName();
    client::ClientState::Options options;
    options.settingsFile = m_settingsFile;
    // With the keychain off, the token is taken from the ini file.
    options.useKeychain = false;
    m_state = std::make_unique<client::ClientState>(options);
    // `_init` yields an empty string on success, so any other text fails the test.
    QCOMPARE(QCoro::waitFor(m_state->_init(m_dir.filePath(QStringLiteral("docs")))), QString());
    Companion::attach(m_state.get());
    AppRoot::setLaunchOptions(QStringLiteral("client"), false);
    // With no start-up delay, the shell's check runs as soon as it is built; `cleanupTestCase`
    // restores the default.
    UpdatePrompter::setStartupDelayMs(0);
    // Every http address the program opens is routed to `m_opened.open` by slot name instead of a
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_opened, "open");
}

void TestUpdatePrompts::init()
{
    // The last check time is process-wide, so it is cleared to let each test's shell check again.
    client::UpdateService::resetLastCheckTime();
    m_updates->setHandler(answering(200, kNewRelease));
    m_opened.urls.clear();
}

void TestUpdatePrompts::cleanup()
{
    // Drops the shell so the next `openShell` builds a new one, and turns the switch back on
    // because several tests turn it off.
    m_engine.reset();
    m_window = nullptr;
    setAutoUpdate(true);
}

void TestUpdatePrompts::cleanupTestCase()
{
    // The handler is removed before `m_opened`, which it points to, is destroyed with the fixture.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    UpdatePrompter::setStartupDelayMs(UpdatePrompter::kStartupDelayMs);
    m_engine.reset();
    Companion::attach(nullptr);
    m_state.reset();
    m_server.reset();
    AppRoot::setLaunchOptions({}, false);
}

void TestUpdatePrompts::openShell()
{
    openMainWindow();
    QVERIFY(m_window);
    // 1280×800 is also the first size every screenshot is saved at.
    m_window->resize(1280, 800);
    QTRY_VERIFY(shown(QStringLiteral("appShell")));
}

void TestUpdatePrompts::openSettings()
{
    openShell();
    // Switches the shell to the page holding `checkUpdatesButton`, then waits for that button to
    // exist.
    QVERIFY(find(QStringLiteral("appShell"))->setProperty("selectedIndex", 4));
    QTRY_VERIFY(find(QStringLiteral("checkUpdatesButton")));
}

void TestUpdatePrompts::setAutoUpdate(bool on)
{
    // Waits for the settings update to finish so the switch is stored before the next step.
    QCoro::waitFor(m_state->settings().update(std::nullopt, std::nullopt, on));
}

int TestUpdatePrompts::updateRequests() const
{
    // Counted by prefix because the query part carries the version and platform.
    return m_updates->countStartingWith("/wp-json/oxlenta/v1/updates/murvelbox?");
}

void TestUpdatePrompts::startupCheckShowsTheBarOncePerShell()
{
    const int before = updateRequests();
    openShell();
    QTRY_VERIFY(shown(QStringLiteral("updateBar")));
    QCOMPARE(text(QStringLiteral("updateBarText")), QStringLiteral("Update available: v3.1.0"));
    QCOMPARE(updateRequests(), before + 1);
    const SeenRequest &sent = m_updates->requests().last();
    QCOMPARE(sent.target, QByteArray("/wp-json/oxlenta/v1/updates/murvelbox?current_version=3.0.7&platform=")
                              + client::UpdateService::platformName().toLatin1());
    // The update request carries no authorization header, so the client's token is not sent to the
    // update server.
    QVERIFY(!sent.headers.contains("authorization"));
    saveScreenshots(m_window, QStringLiteral("companion-update-bar"), {QSize(1280, 800), QSize(390, 844)});

    // The shell is built again (a layout change, another screen): it does not check again.
    auto *prompter = find(QStringLiteral("shellUpdatePrompter"));
    // Calling `startupCheck` again, even after clearing the last check time, sends nothing: the
    // prompter checks once per shell.
    QVERIFY(QMetaObject::invokeMethod(prompter, "startupCheck"));
    client::UpdateService::resetLastCheckTime();
    QVERIFY(QMetaObject::invokeMethod(prompter, "startupCheck"));
    // Gives any queued request the chance to go out before counting.
    QCoreApplication::processEvents();
    QCOMPARE(updateRequests(), before + 1);

    click(QStringLiteral("updateBarDownload"));
    QVERIFY(!shown(QStringLiteral("updateBar")));
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/get"))});

    // A second shell in the same run within a day: the process-wide last check holds it back.
    m_engine.reset();
    openShell();
    // Waits until the new shell has done its start-up check, so the count below is final.
    QTRY_VERIFY(find(QStringLiteral("shellUpdatePrompter"))->property("startupChecked").toBool());
    QCoreApplication::processEvents();
    QVERIFY(!shown(QStringLiteral("updateBar")));
    QCOMPARE(updateRequests(), before + 1);
}

void TestUpdatePrompts::startupCheckWaitsForTheSwitch()
{
    // With the switch off, the start-up check finishes without a request or a bar.
    setAutoUpdate(false);
    const int before = updateRequests();
    openShell();
    QTRY_VERIFY(find(QStringLiteral("shellUpdatePrompter"))->property("startupChecked").toBool());
    QCoreApplication::processEvents();
    QCOMPARE(updateRequests(), before);
    QVERIFY(!shown(QStringLiteral("updateBar")));

    // The button still asks.
    QVERIFY(find(QStringLiteral("appShell"))->setProperty("selectedIndex", 4));
    QTRY_VERIFY(find(QStringLiteral("checkUpdatesButton")));
    click(QStringLiteral("checkUpdatesButton"));
    QTRY_VERIFY(shown(QStringLiteral("updateResult")));
    // The manual button asks even with the switch off.
    QVERIFY(updateRequests() > before);
}

void TestUpdatePrompts::manualCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("dialog");
    const QString latest = QStringLiteral("You are on the latest version (v3.0.7)");
    QTest::newRow("newer release") << 200 << kNewRelease << "Update available!" << true;
    QTest::newRow("no newer release") << 200 << QByteArray(R"({"update_available":false})") << latest << false;
    // The flag as the text "true" is not taken as a newer release.
    QTest::newRow("flag as text") << 200 << QByteArray(R"({"update_available":"true","latest_version":"9"})") << latest << false;
    QTest::newRow("404") << 404 << QByteArray("{}") << "Could not check for updates: the update server answered 404" << false;
    QTest::newRow("not an object") << 200 << QByteArray("[true]")
                                   << "Could not check for updates: the update server's reply is not a JSON object" << false;
}

void TestUpdatePrompts::manualCheck()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(bool, dialog);
    // The switch is off, so only the button's request reaches the handler set for this row.
    setAutoUpdate(false);
    m_updates->setHandler(answering(status, body));
    openSettings();
    QVERIFY(!shown(QStringLiteral("updateResult")));
    click(QStringLiteral("checkUpdatesButton"));
    // Checked right after the click: while the request is in flight, the button reads
    // "Checking..." and is disabled.
    QCOMPARE(text(QStringLiteral("checkUpdatesButton")), QStringLiteral("Checking..."));
    QVERIFY(!item(QStringLiteral("checkUpdatesButton"))->isEnabled());
    QTRY_VERIFY(shown(QStringLiteral("updateResult")));
    QCOMPARE(findByName(item(QStringLiteral("updateResult")), QStringLiteral("messageText"))->property("text").toString(), result);
    QCOMPARE(text(QStringLiteral("checkUpdatesButton")), QStringLiteral("Check for Updates"));
    QVERIFY(item(QStringLiteral("checkUpdatesButton"))->isEnabled());
    // Either property counts here, since `opened` is awaited on its own below.
    QCOMPARE(find(QStringLiteral("updateDialog"))->property("opened").toBool() || find(QStringLiteral("updateDialog"))->property("visible").toBool(),
             dialog);
    // A manual check counts as the run's check: a start-up check now stays quiet.
    QVERIFY(client::UpdateService::lastCheckTime().has_value());
    if (dialog) {
        QCOMPARE(text(QStringLiteral("updateDialogVersion")), QStringLiteral("Murvelbox v3.1.0"));
        QCOMPARE(text(QStringLiteral("updateDialogCurrent")), QStringLiteral("Current: v3.0.7"));
        QVERIFY(shown(QStringLiteral("updateDialogNotes")));
        QTRY_VERIFY(find(QStringLiteral("updateDialog"))->property("opened").toBool());
        saveScreenshots(m_window, QStringLiteral("companion-update-dialog"), {QSize(1280, 800), QSize(390, 844)});
    } else if (status == 404) {
        saveScreenshots(m_window, QStringLiteral("companion-update-failed"), {QSize(1280, 800), QSize(390, 844)});
    }
}

void TestUpdatePrompts::dialogButtons_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<QUrl>>("opened");
    const QList<QUrl> download{QUrl(QStringLiteral("http://127.0.0.1:9/get"))};
    QTest::newRow("download opens the page") << kNewRelease << "updateDownloadButton" << download;
    QTest::newRow("later opens nothing") << kNewRelease << "updateLaterButton" << QList<QUrl>{};
    QTest::newRow("no address: download only closes")
        << QByteArray(R"({"update_available":true,"latest_version":"3.2.0"})") << "updateDownloadButton" << QList<QUrl>{};
}

void TestUpdatePrompts::dialogButtons()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, button);
    QFETCH(QList<QUrl>, opened);
    setAutoUpdate(false);
    m_updates->setHandler(answering(200, body));
    openSettings();
    click(QStringLiteral("checkUpdatesButton"));
    QObject *dialog = find(QStringLiteral("updateDialog"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    // Rows without release notes must hide the notes block.
    const bool noNotes = !body.contains("release_notes");
    QCOMPARE(shown(QStringLiteral("updateDialogNotes")), !noNotes);
    click(button);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // The third row has no download address, so Download only closes the dialog and nothing is
    // opened.
    QCOMPARE(m_opened.urls, opened);
}

void TestUpdatePrompts::switchIsStoredAtOnce()
{
    openSettings();
    QObject *toggle = find(QStringLiteral("autoUpdateSwitch"));
    QVERIFY(toggle->property("checked").toBool());
    QCOMPARE(text(QStringLiteral("autoUpdateSubtitle")), QStringLiteral("Checks 127.0.0.1 for new releases"));
    // `toggle` flips `checked`, and invoking `toggled` emits the signal the card reacts to, as a
    // user's click would.
    QVERIFY(QMetaObject::invokeMethod(toggle, "toggle"));
    QVERIFY(QMetaObject::invokeMethod(toggle, "toggled"));
    QTRY_VERIFY(!m_state->settings().autoUpdateEnabled());
    // A fresh `QSettings` reads the file, proving the value was written at once.
    QSettings stored(m_settingsFile, QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("autoUpdateEnabled")).toBool(), false);
    QVERIFY(!toggle->property("checked").toBool());
    saveScreenshots(m_window, QStringLiteral("companion-settings-updates"), {QSize(1280, 800), QSize(390, 844)});
}

void TestUpdatePrompts::noUpdateServerSendsNothing()
{
    // Clears the update server address in the file; the scope guard puts it back even when a
    // failed check returns early.
    QSettings(m_settingsFile, QSettings::IniFormat).setValue(QStringLiteral("updateServerUrl"), QString());
    const QString base = m_updates->baseUrl() + QLatin1Char('/');
    const auto restore = qScopeGuard([this, base] {
        QSettings(m_settingsFile, QSettings::IniFormat).setValue(QStringLiteral("updateServerUrl"), base);
    });
    const int before = updateRequests();
    openSettings();
    QTRY_VERIFY(find(QStringLiteral("shellUpdatePrompter"))->property("startupChecked").toBool());
    click(QStringLiteral("checkUpdatesButton"));
    QTRY_VERIFY(shown(QStringLiteral("updateResult")));
    QCOMPARE(findByName(item(QStringLiteral("updateResult")), QStringLiteral("messageText"))->property("text").toString(),
             QStringLiteral("Could not check for updates: no update server is configured"));
    QCOMPARE(text(QStringLiteral("autoUpdateSubtitle")), QStringLiteral("No update server is set"));
    // Neither the start-up check nor the button sent any request.
    QCOMPARE(updateRequests(), before);
}

QTEST_MAIN(TestUpdatePrompts)
#include "test_update_prompts.moc"
