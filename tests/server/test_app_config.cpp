/*
 * Tests for AppConfig, the JSON settings file kept in an application directory, and for
 * DataLayout, the set of data paths computed from it. Each test function gets a fresh temporary
 * directory from init, and most build their configuration through loaded, which writes the file
 * text first and then constructs and loads. The tests cover first-run defaults with a generated
 * token, recovery from unusable files, typed getters with fallbacks, update merging, masking in
 * safeData, failed saves and directory layout. JSON is compared through its serialized text, so
 * key order matters in every comparison.
 */
#include "server/app_config.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace murvel;
using murvel::test::FileSizeLimit;

// Compares JSON values through their text, which also shows both sides on failure.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonBytes(actual), jsonBytes(expected))

namespace {

// An unreadable or missing file yields an empty array, so callers cannot tell a missing file from
// an empty one.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates so that the file holds exactly the given bytes. A failed check returns from this
// helper only; the calling test is still marked failed and goes on.
void writeBytes(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Collects the keys in the object's iteration order; the tests that compare these lists expect the
// order in which keys were stored.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Accepts exactly 43 characters from letters, digits, underscore and hyphen, with nothing before
// or after. The pattern is static, so it is compiled once for the whole run.
bool isServerToken(const QString &token)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return form.match(token).hasMatch();
}

// Calls one getter by name, so type errors can be listed in a table.
void callGetter(const AppConfig &config, const QString &getter)
{
    // Each getter's result is thrown away; only whether it throws matters. A name missing from
    // this chain fails the test rather than passing silently.
    if (getter == "port") config.port();
    else if (getter == "bind") config.bind();
    else if (getter == "authToken") config.authToken();
    else if (getter == "mediaStoragePath") config.mediaStoragePath();
    else if (getter == "ytdlpExtractAudio") config.ytdlpExtractAudio();
    else if (getter == "autoTranscribe") config.autoTranscribe();
    else if (getter == "aiConfig") config.aiConfig();
    else if (getter == "syncInterval") config.syncInterval();
    else if (getter == "syncConflictMode") config.syncConflictMode();
    else if (getter == "initialAdminPassword") config.initialAdminPassword();
    else QFAIL(qPrintable("unknown getter " + getter));
}

} // namespace

// Each test function works in its own temporary directory, which serves as the application
// directory.
class TestAppConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    // The application directory AppConfig is constructed with; valid only after init has run.
    QString appDir() const { return _dir->path(); }
    // The fixed file name AppConfig is expected to use; constructionTouchesNoFile checks that
    // configPath agrees.
    QString configFile() const { return _dir->filePath("murvelbox_config.json"); }

    // A configuration loaded from the given file text.
    std::unique_ptr<AppConfig> loaded(const QByteArray &fileText)
    {
        // The file must exist before construction and load, since load reads it; writeBytes
        // replaces any earlier content.
        writeBytes(configFile(), fileText);
        auto config = std::make_unique<AppConfig>(appDir());
        config->load();
        return config;
    }

private slots:
    // Qt runs init before every test function, so each starts with a new, empty directory;
    // replacing the pointer destroys the previous QTemporaryDir, which removes its directory.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    // Construction alone only sets the path: the document is an empty object and no file is
    // created until load.
    void constructionTouchesNoFile()
    {
        AppConfig config(appDir());
        QCOMPARE(config.configPath(), configFile());
        QVERIFY(config.document().is_object());
        QVERIFY(config.document().empty());
        QVERIFY(!QFile::exists(configFile()));
    }

    // With no file present, load writes the defaults plus a generated token, and the file on disk
    // matches the in-memory document key for key and in the same order.
    void firstLoadWritesDefaultsWithToken()
    {
        AppConfig config(appDir());
        config.load();

        QVERIFY(QFile::exists(configFile()));
        const Json onDisk = *parseJson(readBytes(configFile()));
        QCOMPARE_JSON(onDisk, config.document());
        QCOMPARE(keysOf(onDisk), keysOf(AppConfig::defaults()));
        QVERIFY(isServerToken(config.authToken()));

        Json expected = AppConfig::defaults();
        expected["server"]["auth_token"] = sstr(config.authToken());
        QCOMPARE_JSON(config.document(), expected);
        // Pins the on-disk format: two-space indentation with the server section and its port
        // first.
        QVERIFY(readBytes(configFile()).startsWith("{\n  \"server\": {\n    \"port\": 8004,"));
    }

    void defaultsDocument()
    {
        // Compact text of the defaults, which fixes both the values and the key order; the storage
        // path default is the relative name MEDIA and the auth token starts empty.
        const QByteArray expected = R"({"server":{"port":8004,"bind":"0.0.0.0","auth_token":""},)"
                                    R"("media":{"storage_path":"MEDIA"},"whisper":{"model":"base"},)"
                                    R"("ai":{"provider":"none","api_key":"","model":"","base_url":""},)"
                                    R"("ytdlp":{"quality":"best","extract_audio":true},)"
                                    R"("auto_transcribe":true,"auto_summarize":false,"mode":"server",)"
                                    R"("companion":{"server_host":"","server_port":8004,"server_token":""},)"
                                    R"("data_dir":""})";
        QCOMPARE(jsonBytes(AppConfig::defaults()), expected);
    }

    // Four texts that are not a JSON object: an array, truncated JSON, a bare string and an empty
    // file.
    void unusableFileIsReplacedAndKept_data()
    {
        QTest::addColumn<QByteArray>("fileText");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"server\": {\"port\": 80,");
        QTest::newRow("string") << QByteArray("\"text\"");
        QTest::newRow("empty") << QByteArray();
    }
    // For each row the document becomes the defaults with a fresh token, that document is written
    // back, and the original bytes are kept unchanged in a file with the .invalid suffix.
    void unusableFileIsReplacedAndKept()
    {
        QFETCH(QByteArray, fileText);
        auto config = loaded(fileText);

        Json expected = AppConfig::defaults();
        expected["server"]["auth_token"] = sstr(config->authToken());
        QVERIFY(isServerToken(config->authToken()));
        QCOMPARE_JSON(config->document(), expected);
        QCOMPARE_JSON(*parseJson(readBytes(configFile())), expected);
        QCOMPARE(readBytes(configFile() + ".invalid"), fileText);
    }

    // An existing .invalid copy is kept; the second unusable text goes to the next name,
    // .invalid.1. The text "second" is not JSON, which is what makes it unusable.
    void secondUnusableFileDoesNotOverwriteTheFirstCopy()
    {
        writeBytes(configFile() + ".invalid", "first");
        loaded("second");
        QCOMPARE(readBytes(configFile() + ".invalid"), QByteArray("first"));
        QCOMPARE(readBytes(configFile() + ".invalid.1"), QByteArray("second"));
    }

    // A usable file without a token keeps every stored key, including the unknown custom section,
    // and gets auth_token appended after port and bind. The rewritten file matches the document.
    void missingTokenIsAddedAndTheRestKept()
    {
        auto config = loaded(R"({"server":{"port":1234,"bind":"127.0.0.1"},"custom":{"x":[1,2]}})");

        QCOMPARE(config->port(), 1234);
        QCOMPARE(config->bind(), QStringLiteral("127.0.0.1"));
        QVERIFY(isServerToken(config->authToken()));
        QCOMPARE(keysOf(config->document()), (std::vector<std::string>{"server", "custom"}));
        QCOMPARE(keysOf(config->document()["server"]),
                 (std::vector<std::string>{"port", "bind", "auth_token"}));
        QCOMPARE_JSON(config->document()["custom"], Json::parse(R"({"x":[1,2]})"));
        QCOMPARE_JSON(*parseJson(readBytes(configFile())), config->document());
        // No missing default is merged in; the getters' fallbacks cover them.
        QCOMPARE(config->mediaStoragePath(), QStringLiteral("MEDIA"));
        QVERIFY(!config->document().contains("media"));
    }

    // A missing server section, a null token and an empty token are all treated as a missing
    // token: a new one is generated and saved.
    void absentServerSectionGetsOneWithToken_data()
    {
        QTest::addColumn<QByteArray>("fileText");
        QTest::newRow("no server") << QByteArray(R"({"mode":"x"})");
        QTest::newRow("null token") << QByteArray(R"({"server":{"auth_token":null}})");
        QTest::newRow("empty token") << QByteArray(R"({"server":{"auth_token":""}})");
    }
    void absentServerSectionGetsOneWithToken()
    {
        QFETCH(QByteArray, fileText);
        auto config = loaded(fileText);
        QVERIFY(isServerToken(config->authToken()));
        QCOMPARE_JSON(*parseJson(readBytes(configFile())), config->document());
    }

    // A file that already has a non-empty token is left byte for byte, including its own key order
    // with auth_token before port.
    void validFileIsNotRewritten()
    {
        const QByteArray text = R"({"server":{"auth_token":"abc","port":8100},"mode":"client"})";
        auto config = loaded(text);
        QCOMPARE(config->authToken(), QStringLiteral("abc"));
        QCOMPARE(config->mode(), QStringLiteral("client"));
        QCOMPARE(readBytes(configFile()), text);
    }

    // A server value that is present but not an object makes load throw, and the file is neither
    // rewritten nor copied aside.
    void serverNotAnObjectFailsLoad_data()
    {
        QTest::addColumn<QByteArray>("fileText");
        QTest::newRow("number") << QByteArray(R"({"server":5})");
        QTest::newRow("array") << QByteArray(R"({"server":[]})");
        QTest::newRow("null") << QByteArray(R"({"server":null})");
    }
    void serverNotAnObjectFailsLoad()
    {
        QFETCH(QByteArray, fileText);
        writeBytes(configFile(), fileText);
        AppConfig config(appDir());
        QVERIFY_THROWS_EXCEPTION(ConfigTypeError, config.load());
        QCOMPARE(readBytes(configFile()), fileText);
    }

    // Each row gives a file text and the expected getter results, written in compact form. The
    // getters test builds its object in the same key order, because the comparison is on text.
    void getters_data()
    {
        QTest::addColumn<QByteArray>("fileText");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray fallbacks =
            R"({"port":8004,"bind":"0.0.0.0","authToken":"t","mediaStoragePath":"MEDIA",)"
            R"("whisperModel":"base","ytdlpQuality":"best","ytdlpExtractAudio":true,)"
            R"("autoTranscribe":true,"autoSummarize":false,"aiConfig":{},"mode":"server",)"
            R"("dataDir":"","syncInterval":60,"syncConflictMode":"lww","initialAdminPassword":null})";
        // Only the token is stored, so every other value is a getter fallback, for example port
        // 8004, an empty aiConfig object and sync interval 60.
        QTest::newRow("fallbacks") << QByteArray(R"({"server":{"auth_token":"t"}})")
            << fallbacks;
        // Null values and wrong-typed sections count as absent for two-level keys.
        QTest::newRow("nulls and odd sections")
            << QByteArray(R"({"server":{"auth_token":"t","port":null},"media":"x","ytdlp":null,"sync":[],)"
                          R"("ai":null,"mode":null,"initial_admin_password":null})")
            << fallbacks;
        // Every getter reads a stored value here; sync_interval is top-level while conflict_mode
        // lives under the sync section.
        QTest::newRow("stored values")
            << QByteArray(R"({"server":{"auth_token":"t","port":9001,"bind":"::1"},)"
                          R"("media":{"storage_path":"M2"},"whisper":{"model":"small"},)"
                          R"("ai":{"provider":"ollama"},"ytdlp":{"quality":"720p","extract_audio":false},)"
                          R"("auto_transcribe":false,"auto_summarize":true,"mode":"client","data_dir":"/d",)"
                          R"("sync_interval":5,"sync":{"conflict_mode":"flag"},"initial_admin_password":"pw"})")
            << QByteArray(R"({"port":9001,"bind":"::1","authToken":"t","mediaStoragePath":"M2",)"
                          R"("whisperModel":"small","ytdlpQuality":"720p","ytdlpExtractAudio":false,)"
                          R"("autoTranscribe":false,"autoSummarize":true,"aiConfig":{"provider":"ollama"},)"
                          R"("mode":"client","dataDir":"/d","syncInterval":5,"syncConflictMode":"flag",)"
                          R"("initialAdminPassword":"pw"})");
    }
    // The values object is built in exactly the key order of the expected strings; any reordering
    // would fail the text comparison even with equal values.
    void getters()
    {
        QFETCH(QByteArray, fileText);
        QFETCH(QByteArray, expected);
        auto config = loaded(fileText);
        // An absent password maps to a JSON null below, which is how the fallback rows expect it.
        const std::optional<QString> password = config->initialAdminPassword();
        Json values = Json::object();
        values["port"] = config->port();
        values["bind"] = sstr(config->bind());
        values["authToken"] = sstr(config->authToken());
        values["mediaStoragePath"] = sstr(config->mediaStoragePath());
        values["whisperModel"] = sstr(config->whisperModel());
        values["ytdlpQuality"] = sstr(config->ytdlpQuality());
        values["ytdlpExtractAudio"] = config->ytdlpExtractAudio();
        values["autoTranscribe"] = config->autoTranscribe();
        values["autoSummarize"] = config->autoSummarize();
        values["aiConfig"] = config->aiConfig();
        values["mode"] = sstr(config->mode());
        values["dataDir"] = sstr(config->dataDir());
        values["syncInterval"] = config->syncInterval();
        values["syncConflictMode"] = sstr(config->syncConflictMode());
        values["initialAdminPassword"] = password ? Json(sstr(*password)) : Json();
        QCOMPARE(jsonBytes(values), expected);
    }

    // Each row names a stored value of the wrong type, the getter that reads it and the exact
    // message of the ConfigTypeError it must raise.
    void wrongTypeAtGetterThrows_data()
    {
        QTest::addColumn<QByteArray>("fileText");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("message");
        QTest::newRow("port as text") << QByteArray(R"({"server":{"port":"8004"}})") << "port"
                                      << "server.port must be an integer";
        QTest::newRow("port as float") << QByteArray(R"({"server":{"port":80.5}})") << "port"
                                       << "server.port must be an integer";
        // An integer that is valid JSON but too large for a port gets its own message ending in
        // "in range", distinct from the non-integer cases above.
        QTest::newRow("port too large") << QByteArray(R"({"server":{"port":4294967296}})") << "port"
                                        << "server.port must be an integer in range";
        QTest::newRow("bind as number") << QByteArray(R"({"server":{"bind":1}})") << "bind"
                                        << "server.bind must be a string";
        QTest::newRow("token as number") << QByteArray(R"({"server":{"auth_token":7}})") << "authToken"
                                         << "server.auth_token must be a string";
        QTest::newRow("storage path as object")
            << QByteArray(R"({"media":{"storage_path":{}}})") << "mediaStoragePath"
            << "media.storage_path must be a string";
        QTest::newRow("extract_audio as number")
            << QByteArray(R"({"ytdlp":{"extract_audio":1}})") << "ytdlpExtractAudio"
            << "ytdlp.extract_audio must be a boolean";
        QTest::newRow("auto_transcribe as text") << QByteArray(R"({"auto_transcribe":"yes"})")
                                                 << "autoTranscribe" << "auto_transcribe must be a boolean";
        QTest::newRow("ai as text") << QByteArray(R"({"ai":"off"})") << "aiConfig" << "ai must be an object";
        QTest::newRow("sync_interval as text") << QByteArray(R"({"sync_interval":"60"})") << "syncInterval"
                                               << "sync_interval must be an integer";
        QTest::newRow("conflict_mode as bool") << QByteArray(R"({"sync":{"conflict_mode":true}})")
                                               << "syncConflictMode" << "sync.conflict_mode must be a string";
        QTest::newRow("admin password as number") << QByteArray(R"({"initial_admin_password":5})")
                                                  << "initialAdminPassword"
                                                  << "initial_admin_password must be a string";
    }
    // Rows without a token are given one, so load keeps the file as written instead of
    // regenerating the server section; the token row keeps its numeric token so that the authToken
    // getter sees it.
    void wrongTypeAtGetterThrows()
    {
        QFETCH(QByteArray, fileText);
        QFETCH(QString, getter);
        QFETCH(QString, message);
        // Give the file a token unless the row is about the token itself.
        Json document = *parseJson(fileText);
        if (!document.contains("server"))
            document["server"] = Json::object();
        if (!document["server"].contains("auth_token"))
            document["server"]["auth_token"] = "t";
        auto config = loaded(jsonBytes(document));
        // Only ConfigTypeError is caught, and its message must match exactly; any other exception
        // escapes and fails the test, as does returning normally.
        try {
            callGetter(*config, getter);
            QFAIL("no type error");
        } catch (const ConfigTypeError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    // _nested yields a value only when the section is an object and the key holds a non-null
    // value: an absent key, a null value, a non-object section and a missing section all yield
    // nothing.
    void nestedLookup()
    {
        auto config = loaded(R"({"server":{"auth_token":"t"},"media":{"storage_path":"/m","n":null},"ai":"x"})");
        const auto storage = config->_nested("media", "storage_path");
        QVERIFY(storage);
        QCOMPARE_JSON(*storage, Json("/m"));
        QVERIFY(!config->_nested("media", "absent"));
        QVERIFY(!config->_nested("media", "n"));
        QVERIFY(!config->_nested("ai", "model"));
        QVERIFY(!config->_nested("nothing", "x"));
    }

    // Two calls must give different tokens, both in the server token form.
    void generatedTokensAreFreshAndUrlSafe()
    {
        const QString a = AppConfig::_generateToken();
        const QString b = AppConfig::_generateToken();
        QVERIFY(isServerToken(a));
        QVERIFY(isServerToken(b));
        QVERIFY(a != b);
    }

    // The server section is merged key by key: port changes, bind is kept, and the auth_token in
    // the patch is ignored. Reloading from disk shows the update was saved.
    void updateMergesServerButKeepsToken()
    {
        auto config = loaded(R"({"server":{"port":8004,"bind":"0.0.0.0","auth_token":"keep"}})");
        config->update(Json::parse(R"({"server":{"port":9000,"auth_token":"stolen"}})"));

        QCOMPARE(config->port(), 9000);
        QCOMPARE(config->bind(), QStringLiteral("0.0.0.0"));
        QCOMPARE(config->authToken(), QStringLiteral("keep"));
        AppConfig reread(appDir());
        reread.load();
        QCOMPARE_JSON(reread.document(), config->document());
    }

    // Top-level objects are merged one level deep, so ai keeps provider and takes the new model,
    // while x.a is replaced whole and its key c is lost. Keys new to the document are appended at
    // the end.
    void updateReplacesAndAppends()
    {
        auto config = loaded(R"({"server":{"auth_token":"t"},"ai":{"provider":"openai","model":"a"},
                                 "x":{"a":{"b":1,"c":2},"d":1}})");
        config->update(Json::parse(R"({"x":{"a":{"b":3}},"ai":{"model":"b"},"new_key":[1]})"));

        const Json &doc = config->document();
        QCOMPARE(keysOf(doc), (std::vector<std::string>{"server", "ai", "x", "new_key"}));
        QCOMPARE_JSON(doc["ai"], Json::parse(R"({"provider":"openai","model":"b"})"));
        // One level deep: the inner object is replaced whole.
        QCOMPARE_JSON(doc["x"], Json::parse(R"({"a":{"b":3},"d":1})"));
        QCOMPARE_JSON(doc["new_key"], Json::parse("[1]"));

        // A known key with a value of the wrong type is refused and nothing changes.
        QVERIFY_THROWS_EXCEPTION(ConfigTypeError, config->update(Json::parse(R"({"ai":"off"})")));
        // After the refused update both the document and the file still hold the values from the
        // earlier successful update.
        QCOMPARE_JSON(config->document()["ai"], Json::parse(R"({"provider":"openai","model":"b"})"));
        QCOMPARE_JSON(*parseJson(readBytes(configFile())), config->document());
    }

    // Patches that are not an object, or that carry a server value that is not an object; the text
    // row also sets mode, which must not be applied either.
    void updateRefusesMalformedPatches_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("text") << QByteArray("\"x\"");
        QTest::newRow("server as text") << QByteArray(R"({"mode":"m","server":"x"})");
        QTest::newRow("server null") << QByteArray(R"({"server":null})");
    }
    // A refused patch changes nothing: the document and the file bytes both stay as they were
    // before the call.
    void updateRefusesMalformedPatches()
    {
        QFETCH(QByteArray, patch);
        auto config = loaded(R"({"server":{"auth_token":"t"}})");
        const Json before = config->document();
        const QByteArray fileBefore = readBytes(configFile());

        QVERIFY_THROWS_EXCEPTION(ConfigTypeError, config->update(*parseJson(patch)));
        QCOMPARE_JSON(config->document(), before);
        QCOMPARE(readBytes(configFile()), fileBefore);
    }

    // safeData removes the server token and initial_admin_password, replaces a non-empty
    // ai.api_key with kSecretMask, leaves an empty companion token empty, and otherwise keeps the
    // keys in their stored order.
    void safeDataHidesSecrets()
    {
        auto config = loaded(R"({"server":{"port":1,"auth_token":"secret-token"},
            "ai":{"provider":"openai","api_key":"sk-real"},
            "companion":{"server_host":"h","server_token":""},
            "initial_admin_password":"pw","mode":"server"})");
        // The result is a separate copy; the checks at the end show that the stored secrets are
        // unchanged.
        const Json safe = config->safeData();

        QCOMPARE_JSON(safe["server"], Json::parse(R"({"port":1})"));
        QVERIFY(!safe.contains("initial_admin_password"));
        QCOMPARE_JSON(safe["ai"]["api_key"], Json(AppConfig::kSecretMask));
        QCOMPARE_JSON(safe["ai"]["provider"], Json("openai"));
        QCOMPARE_JSON(safe["companion"]["server_token"], Json(""));
        QCOMPARE(keysOf(safe), (std::vector<std::string>{"server", "ai", "companion", "mode"}));
        QVERIFY(!jsonBytes(safe).contains("secret-token"));
        QVERIFY(!jsonBytes(safe).contains("sk-real"));
        // The document itself is untouched.
        QCOMPARE(config->authToken(), QStringLiteral("secret-token"));
        QCOMPARE_JSON(config->aiConfig()["api_key"], Json("sk-real"));
    }

    // Sending safeData back through update, as a settings form would, must not overwrite the real
    // secrets with whatever safeData showed; only the edited model changes.
    void maskedSecretsSurviveARoundTrip()
    {
        auto config = loaded(R"({"server":{"auth_token":"tok"},"ai":{"api_key":"sk-real","model":"a"},
                                 "companion":{"server_token":"peer"}})");
        Json shown = config->safeData();
        shown["ai"]["model"] = "b";
        config->update(shown);

        QCOMPARE_JSON(config->aiConfig(), Json::parse(R"({"api_key":"sk-real","model":"b"})"));
        QCOMPARE_JSON(config->document()["companion"]["server_token"], Json("peer"));
        QCOMPARE(config->authToken(), QStringLiteral("tok"));

        // A real new value, unlike the mask, does replace the stored key.
        config->update(Json::parse(R"({"ai":{"api_key":"sk-new"}})"));
        QCOMPARE_JSON(config->aiConfig()["api_key"], Json("sk-new"));
    }

    void failedSaveThrowsAndKeepsOldFile()
    {
        // A full disk, for every user root included (permissions would not stop root): no file
        // of this process may grow past a few bytes while it lasts.
        auto config = loaded(R"({"server":{"auth_token":"t","port":1}})");
        // Taken after loaded, so this is the file as saved before the limit takes effect.
        const QByteArray before = readBytes(configFile());
        {
            // The limit lasts until the end of this block. isActive is checked first so that the
            // throws below cannot pass while no limit is in place.
            const FileSizeLimit diskFull(8);
            QVERIFY(diskFull.isActive());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, config->save());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, config->update(Json::parse(R"({"server":{"port":2}})")));
        }

        // After the limit is lifted the file is unchanged, port still reads 1, and the directory
        // listing, hidden files included, shows no leftover extra file next to the config file.
        QCOMPARE(readBytes(configFile()), before);
        QCOMPARE(config->port(), 1); // the failed update did not take effect either
        QCOMPARE(QDir(appDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"murvelbox_config.json"});
    }

    void failedUpdateLeavesTheDocumentAsItWas()
    {
        // Works for every user, unlike the permission test above: the directory is simply gone.
        auto config = loaded(R"({"server":{"auth_token":"t","port":1},"ai":{"api_key":"k"}})");
        const Json before = config->document();
        // With the directory gone, any write to the config path fails.
        QVERIFY(QDir(appDir()).removeRecursively());

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, config->save());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, config->update(Json::parse(R"({"ai":{"api_key":"new"}})")));
        // The failed update left the in-memory document exactly as before, not only the file.
        QCOMPARE_JSON(config->document(), before);
    }

    // With data_dir empty, every data path lies directly under the application directory, and the
    // relative storage path MEDIA is resolved there too.
    void layoutUnderTheAppDirectory()
    {
        auto config = loaded(R"({"server":{"auth_token":"t"}})");
        const DataLayout layout = DataLayout::compute(*config, appDir());
        const QDir app(appDir());
        QCOMPARE(layout.dataDir, appDir());
        QCOMPARE(layout.draftsDir, app.filePath("DRAFTS"));
        QCOMPARE(layout.packagesDir, app.filePath("PACKAGES"));
        QCOMPARE(layout.trashDir, app.filePath("_TRASH"));
        QCOMPARE(layout.archiveDir, app.filePath("_ARCHIVE"));
        QCOMPARE(layout.mediaDir, app.filePath("MEDIA"));
        QCOMPARE(layout.templateFile, app.filePath("000_TEMPLATE.md"));
        QCOMPARE(layout.needClarificationFile, app.filePath("NEEDCLARIFICATION.md"));
        QCOMPARE(layout.clarifiedFile, app.filePath("clarified.md"));
    }

    // A set data_dir moves the data paths there, an absolute storage path is used as is, and the
    // config file stays in the application directory.
    void layoutWithDataDirAndAbsoluteMedia()
    {
        const QString dataDir = _dir->filePath("elsewhere/data");
        const QString mediaDir = _dir->filePath("media/store");
        Json document = Json::parse(R"({"server":{"auth_token":"t"}})");
        document["data_dir"] = sstr(dataDir);
        document["media"] = {{"storage_path", sstr(mediaDir)}};
        auto config = loaded(jsonBytes(document));

        const DataLayout layout = DataLayout::compute(*config, appDir());
        QCOMPARE(layout.dataDir, dataDir);
        QCOMPARE(layout.draftsDir, dataDir + "/DRAFTS");
        QCOMPARE(layout.clarifiedFile, dataDir + "/clarified.md");
        QCOMPARE(layout.mediaDir, mediaDir);
        QCOMPARE(config->configPath(), configFile());

        // Creates the five directories listed below but none of the files, and nothing under the
        // application directory itself.
        layout.createDataDirectories();
        for (const QString &dir : {layout.draftsDir, layout.packagesDir, layout.trashDir,
                                   layout.archiveDir, layout.mediaDir})
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        QVERIFY(!QFile::exists(layout.needClarificationFile));
        QVERIFY(!QFile::exists(_dir->filePath("DRAFTS")));
    }

    // A relative storage path is joined to the data directory, here the application directory
    // since data_dir is empty: files/media becomes appDir/files/media.
    void relativeStoragePathLiesUnderTheDataDir()
    {
        auto config = loaded(R"({"server":{"auth_token":"t"},"media":{"storage_path":"files/media"}})");
        QCOMPARE(DataLayout::compute(*config, appDir()).mediaDir, appDir() + "/files/media");
    }

    // data_dir names an existing regular file, so creating the directories under it fails and must
    // be reported as a runtime_error.
    void directoryCreationFailureIsReported()
    {
        writeBytes(_dir->filePath("blocker"), "a file, not a directory");
        Json document = Json::parse(R"({"server":{"auth_token":"t"}})");
        document["data_dir"] = sstr(_dir->filePath("blocker"));
        auto config = loaded(jsonBytes(document));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 DataLayout::compute(*config, appDir()).createDataDirectories());
    }
};

// Runs the tests with a core application and no GUI; the generated moc file is included because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAppConfig)
#include "test_app_config.moc"
