/*
 * Works out which folders and files a backup must read, starting from the app folder. find reads
 * the configuration through a temporary copy, lets DataLayout compute the data and media folders,
 * and records the TLS key file. It then lists each folder under its archive name, skipping a data
 * or media folder that already lies inside one listed before it. isSameOrInside compares resolved
 * paths, so symbolic links and relative forms do not hide nesting.
 */
#include "backup_sources.h"

#include "backup_archive.h"
#include "backup_manifest.h"
#include "common/atomic_file.h"
#include "server/app_config.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace murvel::backup {
namespace {

// The canonical path, with links resolved, when the path exists; for a missing path
// canonicalFilePath is empty and the cleaned absolute path is used instead.
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

// The configuration as the server reads it, without writing to the live folder: AppConfig::load
// saves when it adds a token, which a backup must never do to a running server's file.
AppConfig loadCopy(const QString &configFile, const QTemporaryDir &scratch)
{
    const std::optional<QByteArray> bytes = readWholeFile(configFile);
    if (!bytes)
        throw BackupError(QStringLiteral("nothing to back up: %1 cannot be read").arg(configFile));
    // The config is rooted at the scratch folder, so configPath() lies inside it and anything
    // load() saves lands there.
    AppConfig config(scratch.path());
    writeFileAtomic(config.configPath(), *bytes);
    config.load();
    return config;
}

} // namespace

// The added slash keeps a sibling with a common prefix from matching: "/srv/app2" is not inside
// "/srv/app", but "/srv/app/data" is. A dir of "/" already ends in a slash.
bool isSameOrInside(const QString &path, const QString &dir)
{
    const QString p = resolved(path);
    const QString d = resolved(dir);
    return p == d || p.startsWith(d.endsWith(QLatin1Char('/')) ? d : d + QLatin1Char('/'));
}

BackupSources BackupSources::find(const QString &appDir)
{
    BackupSources sources;
    sources.appDir = resolved(appDir);
    sources.configFile = QDir(sources.appDir).filePath(QStringLiteral("murvelbox_config.json"));
    if (!QFileInfo(sources.configFile).isFile())
        throw BackupError(QStringLiteral("nothing to back up: %1 holds no murvelbox_config.json").arg(sources.appDir));

    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw BackupError(QStringLiteral("cannot create a temporary folder: ") + scratch.errorString());
    try {
        const AppConfig config = loadCopy(sources.configFile, scratch);
        const DataLayout layout = DataLayout::compute(config, sources.appDir);
        sources.dataDir = resolved(layout.dataDir);
        sources.mediaDir = resolved(layout.mediaDir);
        // A relative key path is taken from the app folder and an absolute one kept as is; a blank
        // or non-string value means no key file.
        const auto keyFile = config._nested("server", "tls_key_file");
        if (keyFile && keyFile->is_string() && !qstr(keyFile->get<std::string>()).trimmed().isEmpty())
            sources.tlsKeyFile = resolved(QDir(sources.appDir).filePath(qstr(keyFile->get<std::string>()).trimmed()));
    } catch (const BackupError &) {
        throw;
    } catch (const std::exception &e) {
        throw BackupError(QStringLiteral("cannot read %1: %2").arg(sources.configFile, QString::fromUtf8(e.what())));
    }
    // Looked for in the data folder as resolved above.
    sources.peersFile = QDir(sources.dataDir).filePath(QStringLiteral("murvelbox_peers.json"));

    sources.folders.append({QLatin1String(kAppFolder), sources.appDir});
    if (!isSameOrInside(sources.dataDir, sources.appDir))
        sources.folders.append({QLatin1String(kDataFolder), sources.dataDir});
    // Example: with app /srv/app, data /srv/app/data and media /mnt/media, only app and media are
    // listed, and the data folder's files are read as part of app.
    if (!isSameOrInside(sources.mediaDir, sources.appDir) && !isSameOrInside(sources.mediaDir, sources.dataDir))
        sources.folders.append({QLatin1String(kMediaFolder), sources.mediaDir});
    return sources;
}

} // namespace murvel::backup
