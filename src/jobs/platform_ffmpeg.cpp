/*
 * Wraps the ffmpeg program for three jobs: pulling an MP3 track out of a media file, grabbing one
 * JPEG frame scaled to 320 pixels wide, and decoding to raw 16 kHz mono PCM returned in memory.
 * Each public coroutine builds its argument list with a static helper, then goes through
 * runFfmpeg. runFfmpeg resolves the program through the shared ToolResolver, throwing when it is
 * absent, and hands it to runProcess with a list of guard objects. The guards always hold the
 * wrapper itself, plus the caller's object when one is given, so the child dies if either is
 * destroyed mid-run. A nonzero exit becomes a StateFailure.
 */
#include "platform_ffmpeg.h"

#include "common/failures.h"
#include "job_log.h"
#include "tools/process_runner.h"
#include "tools/tool_resolver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("platform_ffmpeg", message);
}

// completeBaseName drops only the last suffix, so "talk.final.mov" with "/out" gives
// "/out/talk.final.mp3"; `extension` must carry its own dot.
QString outputPath(const QString &source, const QString &outputDir, const char *extension)
{
    return QDir(outputDir).filePath(QFileInfo(source).completeBaseName() + QLatin1String(extension));
}

} // namespace

PlatformFfmpeg::PlatformFfmpeg(ToolResolver &toolResolver, QObject *parent)
    : QObject(parent)
    , m_toolResolver(toolResolver)
{
}

// Asks the resolver only whether a program is found; ffmpeg is not started.
bool PlatformFfmpeg::isAvailable() const
{
    return m_toolResolver.findTool(QStringLiteral("ffmpeg")).has_value();
}

QString PlatformFfmpeg::requireFfmpeg(const ToolResolver &toolResolver)
{
    auto program = toolResolver.findTool(QStringLiteral("ffmpeg"));
    if (!program)
        throw StateFailure(QStringLiteral("ffmpeg not found (not in PATH or bundled)"));
    return *program;
}

// A missing ffmpeg throws from requireFfmpeg inside the task, so the failure reaches whoever
// awaits it and no process is started.
QCoro::Task<ProcessResult> PlatformFfmpeg::runFfmpeg(const ToolResolver &toolResolver, QStringList arguments,
                                                     QList<QPointer<QObject>> guards)
{
    const QString program = requireFfmpeg(toolResolver);
    ProcessOptions options;
    options.guards = std::move(guards);
    co_return co_await runProcess(program, arguments, options);
}

// The wrapper is always first in the list; a null `cancelWith` adds nothing, so only the wrapper's
// lifetime can cancel the run.
QList<QPointer<QObject>> PlatformFfmpeg::guards(QObject *cancelWith)
{
    QList<QPointer<QObject>> list{QPointer<QObject>(this)};
    if (cancelWith)
        list.append(QPointer<QObject>(cancelWith));
    return list;
}

QString PlatformFfmpeg::audioOutputPath(const QString &source, const QString &outputDir)
{
    return outputPath(source, outputDir, ".mp3");
}

QString PlatformFfmpeg::thumbnailOutputPath(const QString &source, const QString &outputDir)
{
    return outputPath(source, outputDir, ".jpg");
}

// "-vn" drops any video stream, libmp3lame encodes at VBR quality 2, and "-y" lets ffmpeg
// overwrite an older file of the same name instead of stopping to ask.
QStringList PlatformFfmpeg::extractAudioArguments(const QString &source, const QString &output)
{
    return {QStringLiteral("-i"), source, QStringLiteral("-vn"), QStringLiteral("-acodec"),
            QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("2"), output,
            QStringLiteral("-y")};
}

// "-ss" comes after "-i", so ffmpeg decodes up to the seek point rather than seeking the input.
// "-vframes 1" writes a single frame, and "scale=320:-1" fixes the width and keeps the aspect
// ratio.
QStringList PlatformFfmpeg::thumbnailArguments(const QString &source, const QString &output, const QString &seek)
{
    return {QStringLiteral("-i"), source, QStringLiteral("-ss"), seek,
            QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-vf"),
            QStringLiteral("scale=320:-1"), output, QStringLiteral("-y")};
}

// Takes the first Duration line only; hours may have any number of digits. For "Duration:
// 00:01:05.50" this gives 0*3600 + 1*60 + 5.5 = 65.5. Returns nothing when ffmpeg printed no such
// line.
std::optional<double> PlatformFfmpeg::durationSeconds(const QByteArray &standardError)
{
    static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)"));
    const QRegularExpressionMatch m = duration.match(QString::fromUtf8(standardError));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

QCoro::Task<ProcessResult> PlatformFfmpeg::runThumbnail(const ToolResolver &toolResolver, QString source,
                                                        QString output, QList<QPointer<QObject>> guards)
{
    constexpr double kDefaultSeekSeconds = 3.0;
    // A frame left by an earlier run must not pass for this one.
    QFile::remove(output);
    const QStringList atThreeSeconds = thumbnailArguments(source, output);
    ProcessResult run = co_await runFfmpeg(toolResolver, atThreeSeconds, guards);
    // A failed run, or a run that left a non-empty file, is final. Only an exit of 0 with a
    // missing or empty file goes on; QFileInfo reports size 0 for a missing file.
    if (run.exitCode != 0 || QFileInfo(output).size() > 0)
        co_return run;
    const std::optional<double> length = durationSeconds(run.standardError);
    // Retries only when the length is known and under the default seek. A 1.8 s clip is tried
    // again at "0.900". A clip of 3 s or more, or one with no Duration line, keeps the first run's
    // result.
    if (!length || *length >= kDefaultSeekSeconds)
        co_return run;
    // Three decimals in plain seconds, which ffmpeg accepts for "-ss" as well as the HH:MM:SS
    // form.
    const QStringList atMiddle = thumbnailArguments(source, output, QString::number(*length / 2, 'f', 3));
    co_return co_await runFfmpeg(toolResolver, atMiddle, guards);
}

// The output goes to "pipe:1", ffmpeg's standard output, so runProcess collects the whole decoded
// stream into memory rather than writing a file.
QStringList PlatformFfmpeg::pcmArguments(const QString &source, const QString &format, const QString &codec)
{
    return {QStringLiteral("-i"), source, QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"),
            QStringLiteral("1"), QStringLiteral("-f"), format, QStringLiteral("-acodec"), codec,
            QStringLiteral("pipe:1")};
}

QCoro::Task<QString> PlatformFfmpeg::extractAudio(QString source, QString outputDir, QObject *cancelWith)
{
    const QString output = audioOutputPath(source, outputDir);
    const QStringList arguments = extractAudioArguments(source, output);
    // The output path depends only on the source name and folder, so a repeat run rewrites the
    // same .mp3.
    const ProcessResult run = co_await runFfmpeg(m_toolResolver, arguments, guards(cancelWith));
    if (run.exitCode != 0)
        throw StateFailure(QStringLiteral("ffmpeg extract_audio failed (rc=%1): %2")
                               .arg(run.exitCode)
                               .arg(stderrExcerpt(run.standardError, 500)));
    log(QStringLiteral("Extracted audio (desktop): ") + output);
    co_return output;
}

QCoro::Task<QString> PlatformFfmpeg::generateThumbnail(QString source, QString outputDir, QObject *cancelWith)
{
    const QString output = thumbnailOutputPath(source, outputDir);
    // Only the exit code decides success here; runThumbnail looks at the file size just to choose
    // whether to retry.
    const ProcessResult run = co_await runThumbnail(m_toolResolver, source, output, guards(cancelWith));
    if (run.exitCode != 0)
        throw StateFailure(QStringLiteral("ffmpeg thumbnail failed (rc=%1)").arg(run.exitCode));
    log(QStringLiteral("Thumbnail generated (desktop): ") + output);
    co_return output;
}

QCoro::Task<QByteArray> PlatformFfmpeg::convertToS16PCM(QString source)
{
    // Raw signed 16-bit little-endian samples, with no header.
    return convertToPcm(std::move(source), QStringLiteral("s16le"), QStringLiteral("pcm_s16le"));
}

QCoro::Task<QByteArray> PlatformFfmpeg::convertToF32PCM(QString source)
{
    // Raw 32-bit float little-endian samples, with no header.
    return convertToPcm(std::move(source), QStringLiteral("f32le"), QStringLiteral("pcm_f32le"));
}

QCoro::Task<QByteArray> PlatformFfmpeg::convertToPcm(QString source, QString format, QString codec)
{
    const QStringList arguments = pcmArguments(source, format, codec);
    // With no caller object, only the wrapper's destruction cancels the conversion.
    const ProcessResult run = co_await runFfmpeg(m_toolResolver, arguments, guards(nullptr));
    if (run.exitCode != 0)
        throw StateFailure(QStringLiteral("ffmpeg PCM conversion failed: ") + stderrExcerpt(run.standardError, 300));
    // The bytes are ffmpeg's standard output exactly as collected, at 16000 samples per second on
    // one channel.
    co_return run.standardOutput;
}

} // namespace murvel
