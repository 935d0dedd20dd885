// The update check against a loopback fake of the update server.
#include "client/update_service.h"
#include "fake_http_server.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::client;
using namespace murvel::test;

// init resets a last-check time that is kept for the whole process, so the once-a-day rule of one
// test cannot skip a request in the next.
class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void init() { UpdateService::resetLastCheckTime(); }
    void requestCarriesVersionAndPlatform();
    void manualCheck_data();
    void manualCheck();
    void noAddressSendsNothing();
    void startupCheckRunsOncePerDay();
};

namespace {
// Points the service at the fake's loopback address; manualCheck passes 150 ms so that a held
// reply turns into a time-out quickly.
UpdateService::Options optionsFor(const FakeHttpServer &fake, int timeoutMs = 5000)
{
    UpdateService::Options options;
    options.serverBaseUrl = fake.baseUrl();
    options.timeoutMs = timeoutMs;
    return options;
}

// A reply announcing a newer version with the version, download address and release notes that
// manualCheck expects in the result.
const QByteArray kUpdate = R"({"update_available":true,"latest_version":"3.1.0","download_url":"https://example.invalid/d","release_notes":"Faster."})";
} // namespace

void TestUpdateService::requestCarriesVersionAndPlatform()
{
    // The fake answers every request with status 200 and kUpdate, without holding the reply.
    FakeHttpServer fake([](const SeenRequest &) { return FakeReply{200, kUpdate, "application/json", false, {}}; });
    UpdateService service(optionsFor(fake));
    const UpdateReply reply = QCoro::waitFor(service.checkForUpdate());
    QVERIFY(reply.reply);
    QCOMPARE(fake.requests().size(), 1);
    // The current version and the platform name travel as query parameters; the next line checks
    // that no Authorization header is sent.
    QCOMPARE(fake.requests()[0].target,
             "/wp-json/oxlenta/v1/updates/murvelbox?current_version=3.0.7&platform=" + UpdateService::platformName().toLatin1());
    QVERIFY(!fake.requests()[0].headers.contains("authorization"));
}

void TestUpdateService::manualCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("latest");

    QTest::newRow("update") << 200 << kUpdate << false << "Update available!" << "3.1.0";
    QTest::newRow("no update") << 200 << QByteArray(R"({"update_available":false})") << false
                               << "You are on the latest version (v3.0.7)" << "";
    // Only a JSON boolean true counts: the text "true" is read as no update, so no update result
    // is made.
    QTest::newRow("\"true\" as text") << 200 << QByteArray(R"({"update_available":"true","latest_version":"9"})") << false
                                      << "You are on the latest version (v3.0.7)" << "";
    QTest::newRow("404") << 404 << QByteArray("nope") << false
                         << "Could not check for updates: the update server answered 404" << "";
    QTest::newRow("not an object") << 200 << QByteArray("[true]") << false
                                   << "Could not check for updates: the update server's reply is not a JSON object" << "";
    // With hold set, the fake never answers, so the 150 ms time-out fires and its message follows
    // the common prefix.
    QTest::newRow("time-out") << 200 << QByteArray() << true << "Could not check for updates: Request timed out" << "";
}

void TestUpdateService::manualCheck()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, hold);
    QFETCH(QString, message);
    QFETCH(QString, latest);
    FakeHttpServer fake([&](const SeenRequest &) { return FakeReply{status, body, "application/json", hold, {}}; });
    UpdateService service(optionsFor(fake, 150));
    const ManualCheckResult result = QCoro::waitFor(service.checkAndPrompt());
    // Only the start of the message is compared, so text after the expected prefix does not fail
    // the row.
    QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
    QCOMPARE(result.update.has_value(), !latest.isEmpty());
    if (result.update) {
        QCOMPARE(result.update->latestVersion, latest);
        QCOMPARE(result.update->downloadUrl, QStringLiteral("https://example.invalid/d"));
        QCOMPARE(result.update->releaseNotes, QStringLiteral("Faster."));
    }
    // Every row records a last check time, failed checks included.
    QVERIFY(UpdateService::lastCheckTime().has_value());
}

void TestUpdateService::noAddressSendsNothing()
{
    FakeHttpServer fake;
    // Default Options carry no server address: both kinds of check give up before sending, which
    // the fake's empty request list confirms.
    UpdateService service(UpdateService::Options{});
    const ManualCheckResult result = QCoro::waitFor(service.checkAndPrompt());
    QCOMPARE(result.message, QStringLiteral("Could not check for updates: no update server is configured"));
    QVERIFY(!QCoro::waitFor(service.checkOnStartup()));
    QVERIFY(fake.requests().isEmpty());
}

void TestUpdateService::startupCheckRunsOncePerDay()
{
    FakeHttpServer fake([](const SeenRequest &) { return FakeReply{200, kUpdate, "application/json", false, {}}; });
    // options.now captures now by reference, so moving now below moves the clock that each service
    // sees.
    QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(1, 0), Qt::UTC);
    UpdateService::Options options = optionsFor(fake);
    options.now = [&now] { return now; };

    UpdateService first(options);
    const auto found = QCoro::waitFor(first.checkOnStartup());
    QVERIFY(found);
    QCOMPARE(found->latestVersion, QStringLiteral("3.1.0"));

    // The time is shared by every service object of the process.
    now = now.addSecs(23 * 3600);
    // 23 hours after the first check is less than a day, so the startup check of the second
    // service returns nothing and sends no request.
    UpdateService second(options);
    QVERIFY(!QCoro::waitFor(second.checkOnStartup()));
    QCOMPARE(fake.requests().size(), 1);

    // One more hour makes exactly 24 hours, which is enough for the startup check to send its
    // request again.
    now = now.addSecs(3600);
    QVERIFY(QCoro::waitFor(second.checkOnStartup()));
    QCOMPARE(fake.requests().size(), 2);

    // A manual check also counts as the last check.
    now = now.addSecs(48 * 3600);
    // The manual check sends the third request and sets the last check time, so the startup check
    // right after it is skipped.
    QCoro::waitFor(second.checkAndPrompt());
    QVERIFY(!QCoro::waitFor(second.checkOnStartup()));
    QCOMPARE(fake.requests().size(), 3);
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "test_update_service.moc"
