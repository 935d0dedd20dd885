#pragma once
#include "tools/process_runner.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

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
    static QStringList thumbnailArguments(const QString &source, const QString &output);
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
