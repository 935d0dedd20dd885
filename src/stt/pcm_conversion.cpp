/*
 * Decodes any audio file to 16 kHz mono raw PCM by running ffmpeg with its output on standard
 * output. It either returns the bytes in memory or throws with an excerpt of ffmpeg's error
 * output. The argument list is built separately, so other callers can run the same conversion
 * their own way.
 */
#include "pcm_conversion.h"

#include "common/failures.h"
#include "tools/process_runner.h"

#include <QProcess>

namespace murvel {

// For s16 the list reads: -i <source> -ar 16000 -ac 1 -f s16le -acodec pcm_s16le pipe:1. The f32
// format swaps in f32le and pcm_f32le.
QStringList pcmConversionArguments(const QString &source, PcmFormat format)
{
    const bool f32 = format == PcmFormat::f32;
    return {QStringLiteral("-i"), source, QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"),
            QStringLiteral("1"), QStringLiteral("-f"), f32 ? QStringLiteral("f32le") : QStringLiteral("s16le"),
            QStringLiteral("-acodec"), f32 ? QStringLiteral("pcm_f32le") : QStringLiteral("pcm_s16le"),
            QStringLiteral("pipe:1")};
}

QByteArray convertToPcmBlocking(const QString &ffmpeg, const QString &source, PcmFormat format)
{
    QProcess process;
    // Standard input is the null device, so ffmpeg never waits for input that will not come.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(ffmpeg, pcmConversionArguments(source, format));
    if (!process.waitForStarted(-1))
        throw StateFailure(QStringLiteral("ffmpeg audio conversion failed: ") + process.errorString());
    // Read as it comes so the pipe never fills and memory holds the PCM once plus one chunk.
    QByteArray pcm;
    QByteArray errors;
    while (process.state() != QProcess::NotRunning) {
        // Wakes at least every 200 ms, so the loop notices the exit even when no output arrives.
        process.waitForReadyRead(200);
        pcm += process.readAllStandardOutput();
        errors += process.readAllStandardError();
    }
    // Collects whatever was still buffered when the process ended.
    pcm += process.readAllStandardOutput();
    errors += process.readAllStandardError();
    // A crash counts as failure even if the reported exit code is 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw StateFailure(QStringLiteral("ffmpeg audio conversion failed: ") + stderrExcerpt(errors, 300));
    return pcm;
}

} // namespace murvel
