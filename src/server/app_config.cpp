/*
 * Holds the program's settings as one JSON document kept in murvelbox_config.json in the app
 * folder. Typed getters fall back to built-in values when a key is absent or null, and throw
 * ConfigTypeError on a wrong type. load reads the file, moving an unusable one aside and starting
 * from defaults, then makes sure a server auth token exists. update checks a patch against a table
 * of known keys and merges it one level deep, keeping the token and masked secrets. It writes the
 * result atomically and adopts it only then. safeData gives a masked copy for display, and
 * DataLayout derives the data folders from the settings.
 */
#include "app_config.h"

#include "common/atomic_file.h"
#include "common/secrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

namespace murvel {

namespace {

// The value under a top-level key, or nothing when absent or null.
const Json *topLevel(const Json &document, const char *key)
{
    // Treating null as absent lets a stored null select the getter's fallback instead of failing
    // the type check.
    auto it = document.find(key);
    if (it == document.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The value under section.key; a missing or non-object section counts as absent.
const Json *nestedValue(const Json &document, const char *section, const char *key)
{
    const Json *parent = topLevel(document, section);
    // A section of the wrong type hides its keys here without an error: with {"ai": 5}, "ai.model"
    // reads as absent.
    return parent && parent->is_object() ? topLevel(*parent, key) : nullptr;
}

QString keyName(const char *section, const char *key)
{
    // Gives dotted names for messages, e.g. "server.port".
    return section ? QString::fromLatin1(section) + '.' + QString::fromLatin1(key)
                   : QString::fromLatin1(key);
}

[[noreturn]] void typeError(const QString &name, const char *expected)
{
    // Produces messages such as "server.port must be an integer".
    throw ConfigTypeError((name + " must be " + QString::fromLatin1(expected)).toStdString());
}

using TypeTest = bool (Json::*)() const noexcept;

// The stored value after its type check, or nothing when absent or null (the getter's fallback
// applies). `section` is null for top-level keys.
const Json *typedValue(const Json &document, const char *section, const char *key, TypeTest isExpected,
                       const char *expected)
{
    const Json *value = section ? nestedValue(document, section, key) : topLevel(document, key);
    // Null and absent values return null before the test, so they never raise a type error.
    if (value && !(value->*isExpected)())
        typeError(keyName(section, key), expected);
    return value;
}

QString readString(const Json &document, const char *section, const char *key, const QString &fallback)
{
    const Json *value = typedValue(document, section, key, &Json::is_string, "a string");
    return value ? qstr(value->get<std::string>()) : fallback;
}

bool readBool(const Json &document, const char *section, const char *key, bool fallback)
{
    const Json *value = typedValue(document, section, key, &Json::is_boolean, "a boolean");
    return value ? value->get<bool>() : fallback;
}

int readInt(const Json &document, const char *section, const char *key, int fallback)
{
    // is_number_integer is false for floats, so 8004.0 is refused as "an integer" rather than
    // truncated.
    const Json *value = typedValue(document, section, key, &Json::is_number_integer, "an integer");
    if (!value)
        return fallback;
    // Unsigned and signed storage both land here; anything beyond int is refused, not wrapped.
    const bool inRange = value->is_number_unsigned()
        ? value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())
        : value->get<std::int64_t>() >= std::numeric_limits<int>::min()
            && value->get<std::int64_t>() <= std::numeric_limits<int>::max();
    // For example, 3000000000 is stored unsigned and exceeds the int maximum, so it is refused; -5
    // is stored signed and accepted.
    if (!inRange)
        typeError(keyName(section, key), "an integer in range");
    // Reading through int64 is exact here, since the range check has already bounded the value.
    return int(value->get<std::int64_t>());
}

// Every key the program reads, with its JSON type. An update giving one of them another type is
// refused: the value would only fail later, when a job or a start reads it.
struct KnownKey {
    const char *section; // null for a top-level key
    const char *key;
    TypeTest isExpected;
    const char *expected;
};
constexpr const char *kObject = "an object";
constexpr const char *kString = "a string";
constexpr const char *kBoolean = "a boolean";
constexpr const char *kInteger = "an integer";
// Each section comes before its own keys, so a non-object section fails as "an object" before its
// keys are looked at. Keys not listed, such as "server.auth_token" or anything inside "tools",
// pass unchecked.
const KnownKey kKnownKeys[] = {
    {nullptr, "server", &Json::is_object, kObject},
    {"server", "port", &Json::is_number_integer, kInteger},
    {"server", "bind", &Json::is_string, kString},
    {nullptr, "media", &Json::is_object, kObject},
    {"media", "storage_path", &Json::is_string, kString},
    {nullptr, "whisper", &Json::is_object, kObject},
    {"whisper", "model", &Json::is_string, kString},
    {nullptr, "ai", &Json::is_object, kObject},
    {"ai", "provider", &Json::is_string, kString},
    {"ai", "api_key", &Json::is_string, kString},
    {"ai", "model", &Json::is_string, kString},
    {"ai", "base_url", &Json::is_string, kString},
    {nullptr, "ytdlp", &Json::is_object, kObject},
    {"ytdlp", "quality", &Json::is_string, kString},
    {"ytdlp", "extract_audio", &Json::is_boolean, kBoolean},
    {nullptr, "auto_transcribe", &Json::is_boolean, kBoolean},
    {nullptr, "auto_summarize", &Json::is_boolean, kBoolean},
    {nullptr, "mode", &Json::is_string, kString},
    {nullptr, "companion", &Json::is_object, kObject},
    {"companion", "server_host", &Json::is_string, kString},
    {"companion", "server_port", &Json::is_number_integer, kInteger},
    {"companion", "server_token", &Json::is_string, kString},
    {nullptr, "data_dir", &Json::is_string, kString},
    {nullptr, "sync_interval", &Json::is_number_integer, kInteger},
    {nullptr, "sync", &Json::is_object, kObject},
    {"sync", "conflict_mode", &Json::is_string, kString},
    {nullptr, "initial_admin_password", &Json::is_string, kString},
    {nullptr, "tools", &Json::is_object, kObject},
};

// Throws ConfigTypeError naming the first known key of the patch that has the wrong type (null
// stays allowed: it means "use the default").
void checkKnownTypes(const Json &patch)
{
    // The returned pointers are discarded; the loop exists only for the throw, which names the
    // first bad key in table order.
    for (const KnownKey &known : kKnownKeys)
        typedValue(patch, known.section, known.key, known.isExpected, known.expected);
}

// The sections whose secret safeData() masks and update() protects from the mask.
struct MaskedSecret {
    const char *section;
    const char *key;
};
// safeData replaces these two with kSecretMask, and update drops that mask when it comes back.
constexpr MaskedSecret kMaskedSecrets[] = {{"ai", "api_key"}, {"companion", "server_token"}};

} // namespace

AppConfig::AppConfig(const QString &appDir)
    : _appDir(appDir), _configPath(QDir(appDir).filePath(QStringLiteral("murvelbox_config.json")))
{
}

// The empty auth_token makes load generate one. "sync_interval" and "sync" are not stored here;
// their getters supply 60 and "lww".
Json AppConfig::defaults()
{
    Json d = Json::object();
    d["server"] = {{"port", 8004}, {"bind", "0.0.0.0"}, {"auth_token", ""}};
    d["media"] = {{"storage_path", "MEDIA"}};
    d["whisper"] = {{"model", "base"}};
    d["ai"] = {{"provider", "none"}, {"api_key", ""}, {"model", ""}, {"base_url", ""}};
    d["ytdlp"] = {{"quality", "best"}, {"extract_audio", true}};
    d["auto_transcribe"] = true;
    d["auto_summarize"] = false;
    d["mode"] = "server";
    d["companion"] = {{"server_host", ""}, {"server_port", 8004}, {"server_token", ""}};
    d["data_dir"] = "";
    return d;
}

void AppConfig::load()
{
    std::optional<Json> parsed;
    const bool exists = QFileInfo::exists(_configPath);
    // A missing file means defaults with nothing moved. An unreadable file, invalid JSON or a
    // non-object top level is moved aside first.
    if (exists) {
        if (auto bytes = readWholeFile(_configPath))
            parsed = parseJson(*bytes);
    }
    if (parsed && parsed->is_object()) {
        _document = std::move(*parsed);
    } else {
        if (exists)
            keepInvalidFile();
        _document = defaults();
    }

    // A file whose "server" is not an object is refused, though it has already become the
    // document.
    auto server = _document.find("server");
    if (server == _document.end())
        _document["server"] = Json::object();
    else if (!server->is_object())
        throw ConfigTypeError("server must be an object");

    Json &serverObject = _document["server"];
    auto token = serverObject.find("auth_token");
    // An absent, null or empty-string token is replaced. A token of another type is left as it is,
    // and authToken() then throws when it reads it.
    const bool needsToken = token == serverObject.end() || token->is_null()
        || (token->is_string() && token->get_ref<const std::string &>().empty());
    if (needsToken) {
        serverObject["auth_token"] = sstr(_generateToken());
        // The file is written only when a token was generated; a fresh start always writes one,
        // since the defaults carry an empty token.
        save();
    }
}

// A file we could not use is moved aside rather than overwritten, so hand edits are not lost.
void AppConfig::keepInvalidFile() const
{
    // The first free name wins: "x.invalid", then "x.invalid.1", "x.invalid.2" and so on.
    QString target = _configPath + QStringLiteral(".invalid");
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = _configPath + QStringLiteral(".invalid.") + QString::number(n);
    QFile::rename(_configPath, target);
}

void AppConfig::save() const
{
    writeDocument(_document);
}

void AppConfig::writeDocument(const Json &document) const
{
    // Indented by 2 spaces, so the file stays readable for hand edits.
    writeFileAtomic(_configPath, jsonBytes(document, 2));
}

void AppConfig::update(const Json &patch)
{
    // Every check runs before the copy is touched, so a refused patch changes neither the file nor
    // the running settings.
    if (!patch.is_object())
        throw ConfigTypeError("the configuration update must be a JSON object");
    auto server = patch.find("server");
    // Replacing the whole server object would drop the token the update may not touch.
    if (server != patch.end() && !server->is_object())
        throw ConfigTypeError("server must be an object");
    checkKnownTypes(patch);

    Json next = _document;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        Json value = it.value();
        // The token cannot be set or cleared through an update; the copy drops it before merging.
        if (it.key() == "server")
            value.erase("auth_token");
        for (const auto &secret : kMaskedSecrets) {
            if (it.key() != secret.section || !value.is_object())
                continue;
            auto masked = value.find(secret.key);
            // A value equal to the mask is what safeData handed out unchanged, so it is dropped to
            // keep the stored secret. Any other string, including "", replaces it.
            if (masked != value.end() && masked->is_string() && *masked == kSecretMask)
                value.erase(secret.key);
        }
        // The merge goes one level deep. {"ai":{"model":"m"}} changes only ai.model and keeps the
        // provider and key, while {"ai": null} replaces the whole section with null, so its
        // getters fall back.
        Json &current = next[it.key()];
        if (current.is_object() && value.is_object()) {
            for (auto field = value.begin(); field != value.end(); ++field)
                current[field.key()] = field.value();
        } else {
            current = std::move(value);
        }
    }
    // Write first: a failed save leaves the running configuration as it was.
    writeDocument(next);
    _document = std::move(next);
}

// Lists the settings in the patch that take effect only on the next start and differ from the
// stored ones. Absent and null compare equal, so sending "server.port" 8004 against a stored 8004
// lists nothing, and 9000 lists "server.port".
QStringList AppConfig::startOnlyChanges(const Json &patch) const
{
    // Read once per start: the folders and the listening address.
    static const std::pair<const char *, const char *> kStartOnly[] = {
        {nullptr, "data_dir"}, {"media", "storage_path"}, {"server", "port"}, {"server", "bind"}};
    auto valueAt = [](const Json &document, const char *section, const char *key) {
        const Json *value = section ? nestedValue(document, section, key) : topLevel(document, key);
        return value ? *value : Json();
    };
    QStringList keys;
    if (!patch.is_object())
        return keys;
    for (const auto &[section, key] : kStartOnly) {
        // For a top-level key, the patch itself is the holder, so only the key's presence is
        // tested.
        const Json *holder = section ? topLevel(patch, section) : &patch;
        if (!holder || !holder->is_object() || !holder->contains(key))
            continue;
        if (valueAt(patch, section, key) != valueAt(_document, section, key))
            keys.append(keyName(section, key));
    }
    return keys;
}

Json AppConfig::safeData() const
{
    // The copy leaves the live document untouched. The auth token and the initial admin password
    // are removed outright, and the two secrets are masked only when set, so an unset one still
    // shows as "" or null.
    Json copy = _document;
    auto server = copy.find("server");
    if (server != copy.end() && server->is_object())
        server->erase("auth_token");
    copy.erase("initial_admin_password");
    for (const auto &secret : kMaskedSecrets) {
        auto section = copy.find(secret.section);
        if (section == copy.end() || !section->is_object())
            continue;
        auto value = section->find(secret.key);
        if (value == section->end() || value->is_null() || *value == "")
            continue;
        *value = kSecretMask;
    }
    return copy;
}

std::optional<Json> AppConfig::_nested(const char *section, const char *key) const
{
    // Returns a copy of the stored value, or nothing when it is absent, null, or its section is
    // not an object.
    if (const Json *value = nestedValue(_document, section, key))
        return *value;
    return std::nullopt;
}

QString AppConfig::_generateToken()
{
    return generateToken();
}

// These fallbacks repeat the built-in defaults, so a key removed from the file reads the same as a
// fresh configuration.
int AppConfig::port() const { return readInt(_document, "server", "port", 8004); }
QString AppConfig::bind() const { return readString(_document, "server", "bind", QStringLiteral("0.0.0.0")); }
QString AppConfig::authToken() const { return readString(_document, "server", "auth_token", {}); }

namespace {
// A relative path resolves against the app folder: "certs/a.pem" becomes "<appDir>/certs/a.pem".
// An empty path stays empty.
QString fromAppDir(const QString &appDir, const QString &path)
{
    return path.isEmpty() ? path : QDir(appDir).absoluteFilePath(path);
}
} // namespace

QString AppConfig::tlsCertFile() const
{
    // Trimmed before resolving, so a value of only spaces counts as empty.
    return fromAppDir(_appDir, readString(_document, "server", "tls_cert_file", {}).trimmed());
}
QString AppConfig::tlsKeyFile() const
{
    return fromAppDir(_appDir, readString(_document, "server", "tls_key_file", {}).trimmed());
}
QString AppConfig::mediaStoragePath() const
{
    return readString(_document, "media", "storage_path", QStringLiteral("MEDIA"));
}
QString AppConfig::whisperModel() const { return readString(_document, "whisper", "model", QStringLiteral("base")); }
QString AppConfig::ytdlpQuality() const { return readString(_document, "ytdlp", "quality", QStringLiteral("best")); }
bool AppConfig::ytdlpExtractAudio() const { return readBool(_document, "ytdlp", "extract_audio", true); }
bool AppConfig::autoTranscribe() const { return readBool(_document, nullptr, "auto_transcribe", true); }
bool AppConfig::autoSummarize() const { return readBool(_document, nullptr, "auto_summarize", false); }
QString AppConfig::mode() const { return readString(_document, nullptr, "mode", QStringLiteral("server")); }
QString AppConfig::dataDir() const { return readString(_document, nullptr, "data_dir", {}); }
int AppConfig::syncInterval() const { return readInt(_document, nullptr, "sync_interval", 60); }
QString AppConfig::syncConflictMode() const
{
    return readString(_document, "sync", "conflict_mode", QStringLiteral("lww"));
}

Json AppConfig::aiConfig() const
{
    // Returns a copy of the "ai" object, or an empty object when it is absent or null; any other
    // type throws.
    const Json *value = typedValue(_document, nullptr, "ai", &Json::is_object, "an object");
    return value ? *value : Json::object();
}

std::optional<QString> AppConfig::initialAdminPassword() const
{
    // Tells an absent or null password apart from a set one, including an empty string; a
    // non-string value throws in readString.
    if (!topLevel(_document, "initial_admin_password"))
        return std::nullopt;
    return readString(_document, nullptr, "initial_admin_password", {});
}

DataLayout DataLayout::compute(const AppConfig &config, const QString &appDir)
{
    DataLayout layout;
    const QString configured = config.dataDir();
    // An empty "data_dir" puts every data folder beside the program.
    layout.dataDir = configured.isEmpty() ? appDir : configured;
    const QDir data(layout.dataDir);
    layout.draftsDir = data.filePath(QStringLiteral("DRAFTS"));
    layout.packagesDir = data.filePath(QStringLiteral("PACKAGES"));
    layout.trashDir = data.filePath(QStringLiteral("_TRASH"));
    layout.archiveDir = data.filePath(QStringLiteral("_ARCHIVE"));
    // QDir::filePath keeps an absolute storage path as it stands.
    layout.mediaDir = QDir::cleanPath(data.filePath(config.mediaStoragePath()));
    layout.templateFile = data.filePath(QStringLiteral("000_TEMPLATE.md"));
    layout.needClarificationFile = data.filePath(QStringLiteral("NEEDCLARIFICATION.md"));
    layout.clarifiedFile = data.filePath(QStringLiteral("clarified.md"));
    return layout;
}

void DataLayout::createDataDirectories() const
{
    // mkpath creates any missing parents and succeeds when the folder already exists. The first
    // failure throws, and the listed files are not created here.
    for (const QString &dir : {draftsDir, packagesDir, trashDir, archiveDir, mediaDir}) {
        if (!QDir().mkpath(dir))
            throw std::runtime_error(("Cannot create directory " + dir).toStdString());
    }
}

} // namespace murvel
