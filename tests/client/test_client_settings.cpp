// Connection settings: defaults, storage, trailing slashes, the token in the credential store
// (a real Secret Service when run through run_with_secret_service.sh) or in the fallback file.
#include "client/server_settings_notifier.h"
#include "client/token_store.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::client;

namespace {
// Cases that use the credential store run only when this variable is set, and are skipped
// otherwise.
bool secretServiceRuns() { return qEnvironmentVariableIsSet("MURVEL_SECRET_SERVICE"); }

QString uniqueUrl() { return QStringLiteral("http://127.0.0.1:9"); }
} // namespace

class TestClientSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultsWhenNothingIsStored();
    void copyWithReplacesOnlyGivenFields();
    void storedValuesAreLoaded();
    void trailingSlashesAreRemoved_data();
    void trailingSlashesAreRemoved();
    void updateStoresAndReconfigures();
    void fallbackFileIsTheUsersOnly();
    void plainTokenMovesOutOfTheSettings_data();
    void plainTokenMovesOutOfTheSettings();
    void tokenInTheCredentialStore();
    void unreadableSettingsFailTheLoad();

private:
    // Every notifier in a test reads and writes this INI file inside the per-test temporary
    // directory; the token fallback file is expected in the same "client" directory.
    QString settingsFile() const { return m_dir->filePath(QStringLiteral("client/murvelbox_client.ini")); }
    // useKeychain defaults to false, which keeps the token in the fallback file, so most tests
    // need no credential store.
    std::unique_ptr<ServerSettingsNotifier> notifier(bool useKeychain = false)
    {
        return std::make_unique<ServerSettingsNotifier>(*m_api, settingsFile(), useKeychain);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ApiClient> m_api;
};

void TestClientSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_api = std::make_unique<ApiClient>();
    // All three timeouts are set to 200 so that requests to hosts that cannot be reached end
    // quickly.
    m_api->setTimeouts({200, 200, 200});
}

void TestClientSettings::cleanup()
{
    // The client is released before the directory, in the reverse order of creation.
    m_api.reset();
    m_dir.reset();
}

void TestClientSettings::defaultsWhenNothingIsStored()
{
    auto settings = notifier();
    // load() is a coroutine; waitFor runs the event loop until it finishes.
    QCoro::waitFor(settings->load());
    QCOMPARE(settings->settings(), ServerSettings());
    QCOMPARE(settings->baseUrl(), QStringLiteral("http://127.0.0.1:8004"));
    QVERIFY(settings->autoUpdateEnabled());
    QCOMPARE(m_api->authToken(), QString());
    // Loading starts the connection monitor even with the default settings and no token.
    QVERIFY(m_api->isMonitorRunning());
    QCOMPARE(settings->updateServerUrl(), QString());
}

void TestClientSettings::copyWithReplacesOnlyGivenFields()
{
    const ServerSettings base;
    const ServerSettings copy = base.copyWith(std::nullopt, QStringLiteral("t"));
    QCOMPARE(copy.baseUrl, base.baseUrl);
    QCOMPARE(copy.authToken, QStringLiteral("t"));
    // false is the third argument, autoUpdateEnabled; the token set by the earlier copy is still
    // there.
    QCOMPARE(copy.copyWith(std::nullopt, std::nullopt, false).autoUpdateEnabled, false);
    QCOMPARE(copy.copyWith(std::nullopt, std::nullopt, false).authToken, QStringLiteral("t"));
}

void TestClientSettings::storedValuesAreLoaded()
{
    {
        // The inner scope lets QSettings write the file when it is destroyed, before the notifier
        // reads it.
        QSettings stored(settingsFile(), QSettings::IniFormat);
        stored.setValue(QStringLiteral("serverUrl"), QStringLiteral("http://box.lan:8004"));
        stored.setValue(QStringLiteral("autoUpdateEnabled"), false);
    }
    auto settings = notifier();
    QSignalSpy changed(settings.get(), &ServerSettingsNotifier::settingsChanged);
    QCoro::waitFor(settings->load());
    QCOMPARE(settings->baseUrl(), QStringLiteral("http://box.lan:8004"));
    QVERIFY(!settings->autoUpdateEnabled());
    QCOMPARE(m_api->baseUrl(), QStringLiteral("http://box.lan:8004"));
    // A single load emits settingsChanged exactly once.
    QCOMPARE(changed.count(), 1);
}

void TestClientSettings::trailingSlashesAreRemoved_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("one") << "http://127.0.0.1:9/" << "http://127.0.0.1:9";
    QTest::newRow("several") << "http://127.0.0.1:9///" << "http://127.0.0.1:9";
    QTest::newRow("none") << "http://127.0.0.1:9" << "http://127.0.0.1:9";
    // Only the trailing slashes are removed; a path before them is kept.
    QTest::newRow("with a path") << "http://127.0.0.1:9/murvel/" << "http://127.0.0.1:9/murvel";
}

void TestClientSettings::trailingSlashesAreRemoved()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    auto settings = notifier();
    QCoro::waitFor(settings->update(typed));
    QCOMPARE(settings->baseUrl(), kept);
    QCOMPARE(m_api->baseUrl(), kept);
    // The settings file stores the trimmed URL, not the one that was typed.
    QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("serverUrl")).toString(), kept);

    // A URL stored with a slash by an older build loads without it.
    QSettings(settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("serverUrl"), typed);
    // A new notifier loads the file that was just rewritten with the untrimmed URL and hands the
    // trimmed form to the shared client.
    auto reloaded = notifier();
    QCoro::waitFor(reloaded->load());
    QCOMPARE(m_api->baseUrl(), kept);
}

void TestClientSettings::updateStoresAndReconfigures()
{
    auto settings = notifier();
    QCoro::waitFor(settings->load());
    // The monitor is stopped by hand, so the next check shows that update() starts it again.
    m_api->stopConnectionMonitor();
    // Only autoUpdateEnabled is given; the base URL stays at its default.
    QCoro::waitFor(settings->update(std::nullopt, std::nullopt, false));
    QVERIFY(m_api->isMonitorRunning()); // restarted whatever was given
    QCOMPARE(m_api->baseUrl(), ServerSettings().baseUrl);

    QCoro::waitFor(settings->update(uniqueUrl(), QStringLiteral("secret-1")));
    QCOMPARE(m_api->authToken(), QStringLiteral("secret-1"));
    QCOMPARE(settings->settings().authToken, QStringLiteral("secret-1"));
    // autoUpdateEnabled stays false from the earlier update, because this call leaves it out.
    QVERIFY(!settings->autoUpdateEnabled());

    auto reloaded = notifier();
    QCoro::waitFor(reloaded->load());
    QCOMPARE(reloaded->settings(), settings->settings());
    // The token survives a reload but is never written into the INI file.
    QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat).contains(QStringLiteral("authToken")));
}

void TestClientSettings::fallbackFileIsTheUsersOnly()
{
    auto settings = notifier(false);
    QCoro::waitFor(settings->update(std::nullopt, QStringLiteral("file-token")));
    const QString file = m_dir->filePath(QStringLiteral("client/murvelbox_token"));
    QVERIFY(settings->tokenInFile());
    QVERIFY(settings->tokenLocation().contains(file));
    // Qt repeats the owner's bits as the current user's.
    const auto currentUser = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // With the current-user bits masked out, only the owner's read and write bits may remain, so
    // no group or other access is allowed.
    QCOMPARE(QFile::permissions(file) & ~currentUser, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("file-token"));
    // Exactly one file whose name contains "token" is in the directory, so no second copy or
    // temporary file is left behind.
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("client"))).entryList({QStringLiteral("*token*")}, QDir::Files).size() == 1);
}

void TestClientSettings::plainTokenMovesOutOfTheSettings_data()
{
    QTest::addColumn<bool>("useKeychain");
    QTest::newRow("fallback file") << false;
    QTest::newRow("credential store") << true;
}

void TestClientSettings::plainTokenMovesOutOfTheSettings()
{
    QFETCH(bool, useKeychain);
    if (useKeychain && !secretServiceRuns())
        QSKIP("needs run_with_secret_service.sh");
    // This writes the token as plain text into the settings file, in the form an older build would
    // leave.
    QSettings(settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("authToken"), QStringLiteral("legacy-token"));
    auto settings = notifier(useKeychain);
    QCoro::waitFor(settings->load());
    QCOMPARE(m_api->authToken(), QStringLiteral("legacy-token"));
    QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat).contains(QStringLiteral("authToken")));
    // The token is kept in the fallback file when, and only when, the credential store is not
    // used.
    QCOMPARE(settings->tokenInFile(), !useKeychain);

    // Read back from where it went, with the plain key gone.
    TokenStore store(QFileInfo(settingsFile()).absolutePath(), useKeychain);
    QCOMPARE(QCoro::waitFor(store.read()).value_or(QString()), QStringLiteral("legacy-token"));
    if (useKeychain) {
        QVERIFY(!store.usesFallbackFile());
        QVERIFY(!QFile::exists(store.fallbackFilePath()));
        QCoro::waitFor(store.write(QString())); // leave the session keyring as found
    }
}

void TestClientSettings::tokenInTheCredentialStore()
{
    if (!secretServiceRuns())
        QSKIP("needs run_with_secret_service.sh");
    const QString dir = QFileInfo(settingsFile()).absolutePath();
    {
        // A token kept in the file while no store answered moves into the store.
        TokenStore fileOnly(dir, false);
        // The inner scope closes the file-only store before the store that uses the credential
        // store is opened on the same directory.
        QCoro::waitFor(fileOnly.write(QStringLiteral("from-file")));
    }
    TokenStore store(dir, true);
    // Writing through the credential store removes the fallback file holding "from-file".
    QCoro::waitFor(store.write(QString())); // an empty entry reads as the empty token
    // value_or("none") tells an empty token apart from no entry: read() must return an empty
    // string, not nullopt.
    QCOMPARE(QCoro::waitFor(store.read()).value_or(QStringLiteral("none")), QString());
    QVERIFY(!QFile::exists(store.fallbackFilePath()));

    auto settings = notifier(true);
    // The token goes to the credential store, so no fallback file is created.
    QCoro::waitFor(settings->update(std::nullopt, QStringLiteral("in-keyring")));
    QVERIFY(!settings->tokenInFile());
    QVERIFY(!QFile::exists(store.fallbackFilePath()));
    auto reloaded = notifier(true);
    QCoro::waitFor(reloaded->load());
    QCOMPARE(m_api->authToken(), QStringLiteral("in-keyring"));
    QCoro::waitFor(store.write(QString()));
}

void TestClientSettings::unreadableSettingsFailTheLoad()
{
    QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
    QFile broken(settingsFile());
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // An unclosed section header, an unterminated quote and bytes that are not text make this INI
    // file unreadable.
    broken.write("[General\nserverUrl=\"unterminated\n\x01\x02");
    broken.close();
    auto settings = notifier();
    bool failed = false;
    // The coroutine awaits load() inside try, so the exception it throws becomes a flag the test
    // can check.
    QCoro::waitFor([](ServerSettingsNotifier *s, bool *f) -> QCoro::Task<void> {
        try {
            co_await s->load();
        } catch (const std::exception &) {
            *f = true;
        }
    }(settings.get(), &failed));
    QVERIFY(failed);
    // A failed load does not start the connection monitor.
    QVERIFY(!m_api->isMonitorRunning());
}

QTEST_GUILESS_MAIN(TestClientSettings)
#include "test_client_settings.moc"
