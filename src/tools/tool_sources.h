#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace murvel {

struct PlatformArch
{
    QString system; // "macOS", "linux", "windows"
    QString arch;   // "arm64", "x86_64"
    bool operator==(const PlatformArch &other) const = default;

    static PlatformArch current();
};

// Where release downloads and release queries go. Settings, so that tests point them at a
// loopback server; outside tests only https addresses are accepted.
struct ToolHosts
{
    QString releaseHost = QStringLiteral("https://github.com");
    QString apiBase = QStringLiteral("https://api.github.com");
    QString macFfmpegHost = QStringLiteral("https://evermeet.cx");
    QString ffmpegBuildsRepository = QStringLiteral("BtbN/FFmpeg-Builds");
    QString whisperRepository = QStringLiteral("ggerganov/whisper.cpp");
    QString ytdlpRepository = QStringLiteral("yt-dlp/yt-dlp");
};

struct ToolDownload
{
    PlatformArch platform;
    QString url;
    QString checksumUrl; // the release's published checksum file; empty when it has none
    QString assetName;   // the name the checksum file lists
};

// How one tool is fetched, unpacked and asked for its version.
struct ToolSource
{
    QString repository; // owner/name, for the latest-release query
    QList<ToolDownload> downloads;
    QHash<QString, QString> archiveKinds; // per system; absent: the download is the program
    QHash<QString, QString> innerPaths;   // per "<system>_<arch>" or "<system>"
    QStringList versionArguments;
    QString versionPattern;

    std::optional<ToolDownload> downloadFor(const PlatformArch &platform) const;
    QString archiveKindFor(const QString &system) const { return archiveKinds.value(system); }
    QString innerPathFor(const PlatformArch &platform) const;
};

// The table for "ffmpeg", "yt-dlp" or "whisper"; nothing for any other name.
std::optional<ToolSource> toolSource(const QString &name, const ToolHosts &hosts);

} // namespace murvel
