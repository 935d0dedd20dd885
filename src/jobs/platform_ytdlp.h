#pragma once
#include "common/json.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

namespace murvel {

class ToolResolver;

struct DownloadResult
{
    QString file;
    bool thumbnailGrabbed = false;
    std::optional<QString> thumbnailPath;
    std::optional<QString> title; // never filled by the download

    Json toJson() const;
};

// Runs yt-dlp to fetch a media URL into a folder.
class PlatformYtdlp : public QObject
{
    Q_OBJECT
public:
    explicit PlatformYtdlp(ToolResolver &toolResolver, QObject *parent = nullptr);

    bool isAvailable() const;
    // `cancelWith` is the caller's object: when it goes away mid-run the child is killed.
    QCoro::Task<DownloadResult> download(QString url, QString outputDir, QString quality,
                                         QObject *cancelWith = nullptr);

    static QStringList downloadArguments(const QString &quality, const QString &outputDir, const QString &url);
    // The resolved program; throws the "yt-dlp not found" state failure.
    static QString requireYtdlp(const ToolResolver &toolResolver);

private:
    ToolResolver &m_toolResolver;
};

// Runs the download command and picks the newest media file and image of `outputDir`. Throws
// the "yt-dlp failed" and "no media file found" state failures. Shared by the wrapper and the
// job's command-line path.
struct YtdlpOutcome
{
    QString media;
    std::optional<QString> image;
};
QCoro::Task<YtdlpOutcome> runYtdlpDownload(QString program, QString url, QString outputDir, QString quality,
                                           QList<QPointer<QObject>> guards);

} // namespace murvel
