// The speech pipeline's own cost around inference: decoding a long recording to 16 kHz mono PCM
// (what the speech worker does before it calls a library), as seconds of audio per second of
// wall time, and the peak memory of our process and of ffmpeg while it runs.
#include "stt/pcm_conversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace murvel;

namespace {

long peakKiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

bool makeRecording(const QString &path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=frequency=300:sample_rate=44100:duration=%1").arg(seconds),
                  QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                  QStringLiteral("-q:a"), QStringLiteral("2"), QStringLiteral("-y"), path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 600;
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("talk.mp3"));
    if (!makeRecording(recording, seconds)) {
        std::fprintf(stderr, "cannot make the test recording with ffmpeg\n");
        return 1;
    }
    std::printf("recording: %d s of 44.1 kHz stereo MP3\n", seconds);
    for (const PcmFormat format : {PcmFormat::s16, PcmFormat::f32}) {
        const long before = peakKiB(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        const QByteArray pcm = convertToPcmBlocking(QStringLiteral("ffmpeg"), recording, format);
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        std::printf("%s: %.1f MB of PCM in %.2f s wall = %.0f s of audio per s; peak RSS: ours %.1f MB (+%.1f MB), "
                    "ffmpeg %.1f MB\n",
                    format == PcmFormat::s16 ? "s16le" : "f32le", double(pcm.size()) / 1e6, wall, seconds / wall,
                    double(peakKiB(RUSAGE_SELF)) / 1024.0, double(peakKiB(RUSAGE_SELF) - before) / 1024.0,
                    double(peakKiB(RUSAGE_CHILDREN)) / 1024.0);
    }
    return 0;
}
