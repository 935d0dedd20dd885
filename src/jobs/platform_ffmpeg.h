#pragma once
#include "tools/process_runner.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

namespace murvel {

class ToolResolver;

// Runs ffmpeg for audio extraction, thumbnails and PCM decoding.
class PlatformFfmpeg : public QObject
{
    Q_OBJECT
public:
    explicit PlatformFfmpeg(ToolResolver &toolResolver, QObject *parent = nullptr);

    bool isAvailable() const;

    // `cancelWith` is the caller's object: when it goes away mid-run the child is killed.
    // The .mp3 path written.
    QCoro::Task<QString> extractAudio(QString source, QString outputDir, QObject *cancelWith = nullptr);
    // The .jpg path written.
    QCoro::Task<QString> generateThumbnail(QString source, QString outputDir, QObject *cancelWith = nullptr);
    // 16 kHz mono PCM.
    QCoro::Task<QByteArray> convertToS16PCM(QString source);
    QCoro::Task<QByteArray> convertToF32PCM(QString source);

    static QString audioOutputPath(const QString &source, const QString &outputDir);
    static QString thumbnailOutputPath(const QString &source, const QString &outputDir);
    static QStringList extractAudioArguments(const QString &source, const QString &output);
    // `seek` is ffmpeg's "-ss" position: 3 s in by default.
    static QStringList thumbnailArguments(const QString &source, const QString &output,
                                          const QString &seek = QStringLiteral("00:00:03"));
    // The clip length from ffmpeg's "Duration: HH:MM:SS.ss" line, when it printed one.
    static std::optional<double> durationSeconds(const QByteArray &standardError);
    // Takes the frame 3 s in; a clip shorter than that (ffmpeg exits 0 and writes nothing when
    // the seek passes the end) is tried again at its middle. The result of the last run.
    static QCoro::Task<ProcessResult> runThumbnail(const ToolResolver &toolResolver, QString source,
                                                   QString output, QList<QPointer<QObject>> guards);
    static QStringList pcmArguments(const QString &source, const QString &format, const QString &codec);

    // The resolved program; throws the "ffmpeg not found" state failure.
    static QString requireFfmpeg(const ToolResolver &toolResolver);
    // Resolves ffmpeg and runs it; the child is killed when one of `guards` goes away.
    static QCoro::Task<ProcessResult> runFfmpeg(const ToolResolver &toolResolver, QStringList arguments,
                                                QList<QPointer<QObject>> guards);

private:
    QCoro::Task<QByteArray> convertToPcm(QString source, QString format, QString codec);
    QList<QPointer<QObject>> guards(QObject *cancelWith);

    ToolResolver &m_toolResolver;
};

} // namespace murvel
