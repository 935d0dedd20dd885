/*
 * Describes where each tool is downloaded for each system and processor, which archive kind it
 * comes in, where the program sits inside it and how its version is read. toolSource builds a
 * fresh description on each call from the configured hosts. ToolSource then picks the entry that
 * matches a PlatformArch. PlatformArch::current takes the system from the build and the processor
 * from the running machine.
 */
#include "tool_sources.h"

#include <QSysInfo>

namespace murvel {
namespace {

const PlatformArch kWinX64{QStringLiteral("windows"), QStringLiteral("x86_64")};
const PlatformArch kLinuxX64{QStringLiteral("linux"), QStringLiteral("x86_64")};
const PlatformArch kLinuxArm{QStringLiteral("linux"), QStringLiteral("arm64")};
const PlatformArch kMacArm{QStringLiteral("macOS"), QStringLiteral("arm64")};
const PlatformArch kMacX64{QStringLiteral("macOS"), QStringLiteral("x86_64")};

// URL layout: host, repository, then the asset name under the latest-release download path.
QString latestAsset(const ToolHosts &hosts, const QString &repository, const QString &asset)
{
    return hosts.releaseHost + QLatin1Char('/') + repository + QStringLiteral("/releases/latest/download/") + asset;
}

ToolDownload releaseDownload(const ToolHosts &hosts, const QString &repository, const PlatformArch &platform,
                             const QString &asset, const QString &checksumAsset)
{
    // The asset name is stored as the key looked up in the checksum list; an empty checksum asset
    // leaves the checksum URL empty, so that download is not verified.
    return {platform, latestAsset(hosts, repository, asset),
            checksumAsset.isEmpty() ? QString() : latestAsset(hosts, repository, checksumAsset), asset};
}

ToolSource ffmpegSource(const ToolHosts &hosts)
{
    const QString repo = hosts.ffmpegBuildsRepository;
    const QString sums = QStringLiteral("checksums.sha256");
    // Both Mac entries share this one URL and carry neither a checksum URL nor an asset name.
    const QString macZip = hosts.macFfmpegHost + QStringLiteral("/ffmpeg/getrelease/zip");
    ToolSource source;
    source.repository = repo;
    source.downloads = {
        releaseDownload(hosts, repo, kWinX64, QStringLiteral("ffmpeg-master-latest-win64-gpl.zip"), sums),
        releaseDownload(hosts, repo, kLinuxX64, QStringLiteral("ffmpeg-master-latest-linux64-gpl.tar.xz"), sums),
        releaseDownload(hosts, repo, kLinuxArm, QStringLiteral("ffmpeg-master-latest-linuxarm64-gpl.tar.xz"), sums),
        {kMacArm, macZip, {}, {}},
        {kMacX64, macZip, {}, {}},
    };
    // Archive kinds are keyed by system only, so both Linux processors unpack tar.xz.
    source.archiveKinds = {{QStringLiteral("windows"), QStringLiteral("zip")},
                           {QStringLiteral("linux"), QStringLiteral("tar.xz")},
                           {QStringLiteral("macOS"), QStringLiteral("zip")}};
    // Only arm64 Linux has a system_arch key; innerPathFor tries "linux_arm64" before "linux", so
    // that archive's own folder is used.
    source.innerPaths = {{QStringLiteral("windows"), QStringLiteral("ffmpeg-master-latest-win64-gpl/bin/ffmpeg.exe")},
                         {QStringLiteral("linux"), QStringLiteral("ffmpeg-master-latest-linux64-gpl/bin/ffmpeg")},
                         {QStringLiteral("linux_arm64"),
                          QStringLiteral("ffmpeg-master-latest-linuxarm64-gpl/bin/ffmpeg")},
                         {QStringLiteral("macOS"), QStringLiteral("ffmpeg")}};
    source.versionArguments = {QStringLiteral("-version")};
    source.versionPattern = QStringLiteral("ffmpeg version (\\S+)");
    return source;
}

ToolSource ytdlpSource(const ToolHosts &hosts)
{
    const QString repo = hosts.ytdlpRepository;
    const QString sums = QStringLiteral("SHA2-256SUMS");
    ToolSource source;
    source.repository = repo;
    // No archive kinds or inner paths are set for this tool, unlike the other two.
    source.downloads = {
        releaseDownload(hosts, repo, kWinX64, QStringLiteral("yt-dlp.exe"), sums),
        releaseDownload(hosts, repo, kLinuxX64, QStringLiteral("yt-dlp_linux"), sums),
        releaseDownload(hosts, repo, kLinuxArm, QStringLiteral("yt-dlp_linux_aarch64"), sums),
        releaseDownload(hosts, repo, kMacArm, QStringLiteral("yt-dlp_macos"), sums),
        releaseDownload(hosts, repo, kMacX64, QStringLiteral("yt-dlp_macos"), sums),
    };
    source.versionArguments = {QStringLiteral("--version")};
    // The whole output is captured only when it is one line; output with several lines does not
    // match and gives no version.
    source.versionPattern = QStringLiteral("^(.+)$");
    return source;
}

ToolSource whisperSource(const ToolHosts &hosts)
{
    const QString repo = hosts.whisperRepository;
    ToolSource source;
    source.repository = repo;
    // The whisper.cpp releases publish no checksum file.
    source.downloads = {
        releaseDownload(hosts, repo, kWinX64, QStringLiteral("whisper-bin-win-x86_64.zip"), {}),
        releaseDownload(hosts, repo, kLinuxX64, QStringLiteral("whisper-bin-linux-x86_64.zip"), {}),
        releaseDownload(hosts, repo, kLinuxArm, QStringLiteral("whisper-bin-linux-arm64.zip"), {}),
        releaseDownload(hosts, repo, kMacArm, QStringLiteral("whisper-bin-macos-arm64.zip"), {}),
        releaseDownload(hosts, repo, kMacX64, QStringLiteral("whisper-bin-macos-x86_64.zip"), {}),
    };
    // All three systems unpack zip, whichever processor the entry is for.
    for (const char *system : {"windows", "linux", "macOS"})
        source.archiveKinds.insert(QLatin1String(system), QStringLiteral("zip"));
    // When this path is absent, _install falls back to searching for a file named exactly like the
    // tool, that is "whisper", not this name.
    source.innerPaths = {{QStringLiteral("windows"), QStringLiteral("whisper-cli.exe")},
                         {QStringLiteral("linux"), QStringLiteral("whisper-cli")},
                         {QStringLiteral("macOS"), QStringLiteral("whisper-cli")}};
    source.versionArguments = {QStringLiteral("--version")};
    source.versionPattern = QStringLiteral("^(.+)$");
    return source;
}

} // namespace

PlatformArch PlatformArch::current()
{
#if defined(Q_OS_WIN)
    const QString system = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString system = QStringLiteral("macOS");
#else
    const QString system = QStringLiteral("linux");
#endif
    const QByteArray variable = qgetenv("PROCESSOR_ARCHITECTURE");
    // The variable only exists on Windows; elsewhere the processor is asked directly, so an arm64
    // Linux or macOS machine is not handed x86_64 programs.
    const QString arch = !variable.isEmpty() ? QString::fromLocal8Bit(variable).toLower()
                                             : QSysInfo::currentCpuArchitecture().toLower();
    // Any name containing "arm" becomes arm64 and everything else becomes x86_64; e.g. "ARM64"
    // becomes "arm64" after lower-casing, while "AMD64" becomes x86_64.
    return {system, arch.contains(QLatin1String("arm")) ? QStringLiteral("arm64") : QStringLiteral("x86_64")};
}

// The first entry whose system and processor both match wins; no match gives an empty result.
std::optional<ToolDownload> ToolSource::downloadFor(const PlatformArch &platform) const
{
    for (const ToolDownload &download : downloads) {
        if (download.platform == platform)
            return download;
    }
    return std::nullopt;
}

QString ToolSource::innerPathFor(const PlatformArch &platform) const
{
    // E.g. linux/arm64 first tries "linux_arm64", then "linux"; an empty value counts as absent.
    const QString exact = innerPaths.value(platform.system + QLatin1Char('_') + platform.arch);
    return exact.isEmpty() ? innerPaths.value(platform.system) : exact;
}

// Names are compared exactly and case-sensitively; any other name gives no source.
std::optional<ToolSource> toolSource(const QString &name, const ToolHosts &hosts)
{
    if (name == QLatin1String("ffmpeg"))
        return ffmpegSource(hosts);
    if (name == QLatin1String("yt-dlp"))
        return ytdlpSource(hosts);
    if (name == QLatin1String("whisper"))
        return whisperSource(hosts);
    return std::nullopt;
}

} // namespace murvel
