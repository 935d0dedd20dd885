/*
 * Installs the known tools into the app's tools folder and reports their versions. ensureTool
 * returns a program that is already present. Otherwise it picks the download for the target
 * platform and runs _install, which downloads under a .partial name and checks the file against a
 * published checksum when one exists. It then unpacks archives with an external unzip or tar and
 * copies the program in through _installProgram. Failures inside an install go to _error and end
 * in an empty result. getToolInfo combines the path lookup, the version printed by the program and
 * the latest release tag into one JSON object.
 */
#include "tool_bundler.h"

#include "common/console.h"
#include "common/failures.h"
#include "process_runner.h"
#include "tool_resolver.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>

#include <cstdio>

namespace murvel {
namespace {

// Asking a program for its version gets 30 s instead of the hours-long default timeout.
constexpr int kVersionTimeoutMs = 30'000;

// The line and its newline are written in one call and flushed, so the message is not held in a
// buffer.
void standardError(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString withoutLeadingV(QString version)
{
    // Only one leading v is removed before trimming, so "v1" and "1" compare equal.
    static const QRegularExpression leadingV(QStringLiteral("^v"));
    return version.remove(leadingV).trimmed();
}

} // namespace

// Both folders are only paths here; _install creates them when it needs them.
ToolBundler::ToolBundler(const QString &appDir, ToolBundlerOptions options, QObject *parent)
    : QObject(parent)
    , m_toolsDir(appDir + QStringLiteral("/tools"))
    , m_tempDir(appDir + QStringLiteral("/tools/.tmp"))
    , m_options(std::move(options))
{
}

PlatformArch ToolBundler::platform() const
{
    // A platform given in the options overrides detection, so the download for another system can
    // be chosen.
    return m_options.platform ? *m_options.platform : PlatformArch::current();
}

// Messages go to the errorLine callback when one is set, otherwise straight to standard error.
void ToolBundler::_error(const QString &message) const
{
    if (m_options.errorLine)
        m_options.errorLine(message);
    else
        standardError(message);
}

// Default hosts are enough here, since only whether the name is known matters, not the URLs.
bool ToolBundler::knowsTool(const QString &name) { return toolSource(name, {}).has_value(); }

QString ToolBundler::unknownToolText(const QString &name)
{
    return QStringLiteral("Unknown tool \"%1\". Supported: %2").arg(name, ToolResolver::toolNames().join(QStringLiteral(", ")));
}

ToolSource ToolBundler::_validate(const QString &name) const
{
    // The source is built from the configured hosts, so its URLs point where the options say.
    auto source = toolSource(name, m_options.hosts);
    if (!source)
        throw ArgumentFailure(unknownToolText(name));
    return *source;
}

// A program is found by the directory search under its plain name on Unix, with ".exe" on
// Windows.
QString ToolBundler::_installedPath(const QString &name) const
{
#if defined(Q_OS_WIN)
    return m_toolsDir + QLatin1Char('/') + name + QStringLiteral(".exe");
#else
    return m_toolsDir + QLatin1Char('/') + name;
#endif
}

// Copied under a name the search ignores, then renamed, so no half-copied program is ever found.
void ToolBundler::_installProgram(const QString &from, const QString &to) const
{
    const QString staging = to + QStringLiteral(".installing");
    // A staging file left by an earlier failed run is removed first, because QFile::copy does not
    // overwrite.
    QFile::remove(staging);
    if (!QFile::copy(from, staging))
        throw std::runtime_error(("Cannot copy " + from + " to " + staging).toStdString());
    // Owner read and execute, plus execute for group and others, are added to whatever permissions
    // the copy carried.
    QFile::setPermissions(staging, QFile::permissions(staging) | QFileDevice::ExeOwner | QFileDevice::ReadOwner
                                       | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // QFile::rename does not replace an existing file, so the old program is removed before the
    // rename.
    QFile::remove(to);
    if (!QFile::rename(staging, to)) {
        QFile::remove(staging);
        throw std::runtime_error(("Cannot install " + to).toStdString());
    }
}

QCoro::Task<std::optional<QString>> ToolBundler::ensureTool(QString name, ProgressFn progress)
{
    const ToolSource source = _validate(name);
    // A program already in the tools folder is returned with no network access and no version
    // check.
    if (auto existing = ToolResolver::findIn(m_toolsDir, name))
        co_return existing;
    const PlatformArch target = platform();
    const auto download = source.downloadFor(target);
    if (!download) {
        _error(QStringLiteral("[ToolBundler] No download URL for %1 on %2/%3").arg(name, target.system, target.arch));
        co_return std::nullopt;
    }

    // The tracking pointer tells, after the await, whether this object was destroyed during the
    // install; in that case no member is touched.
    QPointer<ToolBundler> self(this);
    std::optional<QString> installed;
    try {
        installed = co_await _install(name, source, *download, std::move(progress));
    } catch (const std::exception &e) {
        if (!self)
            co_return std::nullopt;
        _error(QStringLiteral("[ToolBundler] Error installing %1: %2").arg(name, QString::fromUtf8(e.what())));
    }
    if (!self)
        co_return std::nullopt;
    // This is reached after a caught failure as well as after success.
    QDir().rmdir(m_tempDir); // only when empty
    co_return installed;
}

QCoro::Task<std::optional<QString>> ToolBundler::_install(QString name, ToolSource source, ToolDownload download,
                                                          ProgressFn progress)
{
    const PlatformArch target = platform();
    const QString kind = source.archiveKindFor(target.system);
    // A kind of "tar.xz" gives "ffmpeg_download.tar.xz"; an empty kind leaves the bare
    // "<name>_download".
    const QString fileName = name + QStringLiteral("_download") + (kind.isEmpty() ? QString() : QLatin1Char('.') + kind);
    if (!QDir().mkpath(m_toolsDir) || !QDir().mkpath(m_tempDir))
        throw std::runtime_error(("Cannot create " + m_tempDir).toStdString());
    const QString file = m_tempDir + QLatin1Char('/') + fileName;
    const QString partial = file + QStringLiteral(".partial");

    // The transfer writes to the .partial name, so only a finished download ever carries the final
    // name; a failure throws out to ensureTool.
    co_await downloadResumable(m_network, download.url, partial, std::move(progress), m_options.policy);
    QFile::remove(file);
    if (!QFile::rename(partial, file))
        throw std::runtime_error(("Cannot rename " + partial).toStdString());
    if (QFileInfo(file).size() == 0) {
        _error(QStringLiteral("[ToolBundler] Downloaded file is empty: ") + file);
        QFile::remove(file);
        co_return std::nullopt;
    }
    // A download without a checksum URL is installed unverified; a failed check removes the file
    // and installs nothing.
    if (!download.checksumUrl.isEmpty() && !co_await _checksumMatches(name, download, file)) {
        QFile::remove(file);
        co_return std::nullopt;
    }

    const QString installed = _installedPath(name);
    // An empty kind means the download is the program itself.
    if (kind.isEmpty()) {
        _installProgram(file, installed);
        QFile::remove(file);
    } else {
        QDir unpackDir(m_tempDir + QLatin1Char('/') + name + QStringLiteral("_extract"));
        // An extract folder left from an earlier run is cleared so stale files cannot be taken as
        // the program.
        unpackDir.removeRecursively();
        QDir().mkpath(unpackDir.path());
        // Captures by reference, so it always removes this call's download and extract folder; it
        // runs on each return after unpacking, including success.
        auto cleanUp = [&] {
            QFile::remove(file);
            unpackDir.removeRecursively();
        };
        if (!co_await _unpack(kind, file, unpackDir.path())) {
            _error(QStringLiteral("[ToolBundler] Failed to extract archive for ") + name);
            cleanUp();
            co_return std::nullopt;
        }
        QString program;
        const QString inner = source.innerPathFor(target);
        // The expected path inside the archive wins when it exists. Otherwise the tree is searched
        // for a file named exactly like the tool, with or without .exe, and the first hit in
        // iteration order is taken.
        if (!inner.isEmpty() && QFileInfo::exists(unpackDir.filePath(inner))) {
            program = unpackDir.filePath(inner);
        } else {
            QDirIterator it(unpackDir.path(), QDir::Files, QDirIterator::Subdirectories);
            while (program.isEmpty() && it.hasNext()) {
                const QString candidate = it.next();
                const QString base = QFileInfo(candidate).fileName();
                if (base == name + QStringLiteral(".exe") || base == name)
                    program = candidate;
            }
        }
        if (program.isEmpty()) {
            _error(QStringLiteral("[ToolBundler] Could not locate binary in extracted archive for ") + name);
            cleanUp();
            co_return std::nullopt;
        }
        _installProgram(program, installed);
        cleanUp();
    }
    consoleLine(QStringLiteral("[ToolBundler] Installed %1 -> %2").arg(name, installed));
    co_return installed;
}

// Downloaded programs are run later: they are installed only when they match the checksum the
// release publishes.
QCoro::Task<bool> ToolBundler::_checksumMatches(QString name, ToolDownload download, QString file)
{
    QByteArray sums;
    // An unreachable checksum file, an unlisted asset and a different hash each give false, each
    // with its own reason reported.
    try {
        sums = co_await fetchSmallFile(m_network, download.checksumUrl, m_options.policy);
    } catch (const std::exception &e) {
        _error(QStringLiteral("[ToolBundler] Cannot verify %1: checksum file unavailable (%2); nothing installed")
                   .arg(name, QString::fromUtf8(e.what())));
        co_return false;
    }
    const auto expected = checksumFor(sums, download.assetName);
    if (!expected) {
        _error(QStringLiteral("[ToolBundler] Cannot verify %1: %2 is not listed in %3; nothing installed")
                   .arg(name, download.assetName, download.checksumUrl));
        co_return false;
    }
    // Both sides are lower-case hex, since checksumFor and sha256OfFile each produce lower case.
    const QString actual = sha256OfFile(file);
    if (actual != *expected) {
        _error(QStringLiteral("[ToolBundler] Checksum mismatch for %1: expected %2, got %3; nothing installed")
                   .arg(name, *expected, actual));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ToolBundler::_unpack(QString kind, QString archive, QString dir)
{
    QString program;
    QStringList arguments;
    if (kind == QLatin1String("zip")) {
        program = QStringLiteral("unzip");
        arguments = {QStringLiteral("-o"), archive, QStringLiteral("-d"), dir};
    } else if (kind == QLatin1String("tar.xz") || kind == QLatin1String("tar.gz")) {
        program = QStringLiteral("tar");
        // A .tar.gz archive gets the z flag explicitly; a .tar.xz archive gets plain xf, leaving
        // the compression to tar.
        arguments = {kind == QLatin1String("tar.xz") ? QStringLiteral("xf") : QStringLiteral("xzf"), archive,
                     QStringLiteral("-C"), dir};
    } else {
        _error(QStringLiteral("[ToolBundler] Unknown archive type: ") + kind);
        co_return false;
    }
    ProcessOptions options;
    // The guard kills unzip or tar if this object is destroyed during the run; the default timeout
    // applies.
    options.guards.append(QPointer<QObject>(this));
    const ProcessResult run = co_await runProcess(program, arguments, options);
    // Only exit code 0 succeeds; a crash reports -1 and fails.
    co_return run.exitCode == 0;
}

QCoro::Task<std::optional<QString>> ToolBundler::getInstalledVersion(QString name, QString programPath)
{
    const ToolSource source = _validate(name);
    try {
        ProcessOptions options;
        options.timeoutMs = kVersionTimeoutMs;
        options.guards.append(QPointer<QObject>(this));
        const ProcessResult run = co_await runProcess(programPath, source.versionArguments, options);
        if (run.exitCode != 0)
            co_return std::nullopt;
        const QString output = QString::fromUtf8(run.standardOutput).trimmed();
        const QRegularExpressionMatch match = QRegularExpression(source.versionPattern).match(output);
        if (!match.hasMatch())
            co_return std::nullopt;
        co_return match.captured(1);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> ToolBundler::getLatestVersion(QString name)
{
    const ToolSource source = _validate(name);
    QPointer<ToolBundler> self(this);
    QString failure;
    try {
        const QString url = m_options.hosts.apiBase + QStringLiteral("/repos/") + source.repository
            + QStringLiteral("/releases/latest");
        requireAllowedScheme(url, m_options.policy);
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Accept", "application/vnd.github.v3+json");
        request.setRawHeader("User-Agent", m_options.policy.userAgent);
        request.setTransferTimeout(m_options.policy.transferTimeoutMs);
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        // A reply that is already finished skips the await on its finished signal.
        if (!reply->isFinished())
            co_await qCoro(reply.get()).waitForFinished();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer arrived, so the transport error is reported; any other
        // status besides 200 gives a silent empty result.
        if (status == 0)
            throw std::runtime_error(reply->errorString().toStdString());
        const QByteArray body = reply->readAll();
        if (status != 200)
            co_return std::nullopt;
        const auto json = parseJson(body);
        if (!json || !json->is_object())
            throw std::runtime_error("The release answer is not a JSON object");
        const auto tag = json->find("tag_name");
        if (tag == json->end() || !tag->is_string())
            co_return std::nullopt;
        co_return qstr(tag->get<std::string>());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A failure is reported only when this object still exists after the await.
    if (self)
        _error(QStringLiteral("[ToolBundler] Failed to check latest version for %1: %2").arg(name, failure));
    co_return std::nullopt;
}

QCoro::Task<bool> ToolBundler::isUpdateAvailable(QString name)
{
    // An unknown name throws here, before any lookup.
    _validate(name);
    const auto program = ToolResolver::findIn(m_toolsDir, name);
    // Only a program in this installer's tools folder is compared, so a system program never
    // reports an update.
    if (!program)
        co_return false;
    const auto installed = co_await getInstalledVersion(name, *program);
    if (!installed)
        co_return false;
    const auto latest = co_await getLatestVersion(name);
    if (!latest)
        co_return false;
    // E.g. installed "v2" and latest "2" are equal. Any other difference counts as an update, even
    // when the latest tag is older.
    co_return withoutLeadingV(*installed) != withoutLeadingV(*latest);
}

QCoro::Task<Json> ToolBundler::getToolInfo(QString name)
{
    _validate(name);
    std::optional<QString> path = ToolResolver::findIn(m_toolsDir, name);
    QString source = QStringLiteral("bundled");
    if (!path) {
        path = ToolResolver::which(name);
        source = path ? QStringLiteral("system") : QStringLiteral("missing");
    }
    Json info{{"path", path ? Json(sstr(*path)) : Json()}, {"version", nullptr}, {"source", sstr(source)},
              {"updateAvailable", false}};
    if (path) {
        const auto version = co_await getInstalledVersion(name, *path);
        info["version"] = version ? Json(sstr(*version)) : Json();
        // A program found only on the system search path always gets false here, since
        // isUpdateAvailable looks only in the tools folder.
        info["updateAvailable"] = co_await isUpdateAvailable(name);
    }
    co_return info;
}

QCoro::Task<Json> ToolBundler::getAllToolInfo()
{
    Json all = Json::object();
    for (const QString &name : ToolResolver::toolNames()) {
        // Tools are queried one after another; each awaits its process runs and its network
        // request before the next starts.
        const Json info = co_await getToolInfo(name);
        all[sstr(name)] = info;
    }
    co_return all;
}

} // namespace murvel
