#pragma once
#include "common/json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace murvel {

// A configuration value of the wrong JSON type, named by its key ("server.port must be an integer").
class ConfigTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's settings: one JSON document in "murvelbox_config.json" in the app directory, read
// through typed getters whose fallbacks cover missing keys. Lives on the event loop; not shared
// across threads.
class AppConfig {
public:
    // Shown by safeData() in place of a stored secret; update() ignores it for those keys, so a
    // settings page that sends back what it was shown keeps the real secret.
    static constexpr const char *kSecretMask = "********";

    // No file access until load().
    explicit AppConfig(const QString &appDir);

    // Reads the file, falling back to the defaults when it is missing, unreadable or not a JSON
    // object (a bad file is kept beside it as "murvelbox_config.json.invalid[.N]"). Makes sure a
    // server token exists, saving at once when one was added. Throws ConfigTypeError when "server"
    // is not an object, std::runtime_error when the save fails.
    void load();

    // Writes the whole document atomically, UTF-8 JSON with two-space indentation.
    // Throws std::runtime_error with the reason on failure.
    void save() const;

    // Merges a JSON object into the document (one level deep) and saves. The token cannot be
    // changed here, and the masked secrets of safeData() are not written back. A patch that is not
    // an object, or that gives a known key a value of another JSON type, is refused with
    // ConfigTypeError naming the key before anything changes; when the save fails the document
    // stays as it was.
    void update(const Json &patch);

    // The keys a patch would change that a running server reads only at its start
    // ("media.storage_path", "data_dir", "server.port", "server.bind"): they apply at the next start.
    QStringList startOnlyChanges(const Json &patch) const;

    // A copy for display: no server token, no initial admin password, other secrets masked.
    Json safeData() const;

    static Json defaults();

    int port() const;
    QString bind() const;
    QString authToken() const;
    // PEM files for HTTPS ("server.tls_cert_file", "server.tls_key_file"); a relative path is
    // taken from the app directory. Empty when not set.
    QString tlsCertFile() const;
    QString tlsKeyFile() const;
    QString mediaStoragePath() const;
    QString whisperModel() const;
    QString ytdlpQuality() const;
    bool ytdlpExtractAudio() const;
    bool autoTranscribe() const;
    bool autoSummarize() const;
    Json aiConfig() const;
    QString mode() const;
    QString dataDir() const;

    int syncInterval() const;
    QString syncConflictMode() const;
    std::optional<QString> initialAdminPassword() const;

    // The value under section.key when section holds an object and the key is present and not
    // null; callers apply their own fallback.
    std::optional<Json> _nested(const char *section, const char *key) const;

    static QString _generateToken();

    QString appDir() const { return _appDir; }
    QString configPath() const { return _configPath; }
    const Json &document() const { return _document; }

private:
    void writeDocument(const Json &document) const;
    void keepInvalidFile() const;

    QString _appDir;
    QString _configPath;
    Json _document = Json::object();
};

// Where server mode keeps its files, computed once at start from the configuration.
struct DataLayout {
    QString dataDir;
    QString draftsDir;
    QString packagesDir;
    QString trashDir;
    QString archiveDir;
    QString mediaDir;
    QString templateFile;
    QString needClarificationFile;
    QString clarifiedFile;

    // The data directory is "data_dir" when set, else the app directory; an absolute media
    // storage path is used as it stands, a relative one lies under the data directory.
    static DataLayout compute(const AppConfig &config, const QString &appDir);

    // Creates DRAFTS, PACKAGES, _TRASH, _ARCHIVE and the media directory, with parents, in that
    // order. Throws std::runtime_error naming the first directory that cannot be created.
    void createDataDirectories() const;
};

} // namespace murvel
