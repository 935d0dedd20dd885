/*
 * Runs the worker-process side of one transcription. It parses the flag pairs the service passes,
 * loads the named library, converts the audio with ffmpeg, runs inference, and writes the
 * transcript with its segment sidecar. Any std::exception inside the job is caught and reported as
 * "ok": false with its message, so the process exits 0 whenever the arguments were usable. Only
 * unusable arguments exit with 2 and print no answer. Progress notes collect in a log array that
 * travels in the same printed answer.
 */
#include "stt_worker_main.h"

#include "common/atomic_file.h"
#include "common/failures.h"
#include "common/json.h"
#include "pcm_conversion.h"
#include "stt_inference.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <cstdio>

namespace murvel {
namespace {

struct WorkerJob
{
    QString backend;
    QString library;
    QString model;
    QString audio;
    QString outputDir;
    QString ffmpeg;
};

std::optional<WorkerJob> parseArguments(const QStringList &arguments)
{
    QHash<QString, QString> values;
    // The arguments are read as pairs. A repeated flag overwrites the earlier value, and unknown
    // flags are stored but never read.
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2)
        values.insert(arguments[i], arguments[i + 1]);
    WorkerJob job{values.value(QStringLiteral("--backend")), values.value(QStringLiteral("--library")),
                  values.value(QStringLiteral("--model")),   values.value(QStringLiteral("--audio")),
                  values.value(QStringLiteral("--output-dir")), values.value(QStringLiteral("--ffmpeg"))};
    // The job is rejected for an odd argument count, an empty path value, or a backend other than
    // "whisper" or "vosk".
    if (arguments.size() % 2 != 0 || job.library.isEmpty() || job.model.isEmpty() || job.audio.isEmpty()
        || job.outputDir.isEmpty() || job.ffmpeg.isEmpty()
        || (job.backend != QLatin1String("whisper") && job.backend != QLatin1String("vosk")))
        return std::nullopt;
    return job;
}

qint64 durationMs(qint64 bytes, int bytesPerSample)
{
    // This assumes 16 kHz mono. For example, 64000 f32 bytes are 16000 samples, which gives 1000
    // ms; the result is rounded to the nearest millisecond.
    return std::llround(double(bytes) / bytesPerSample / 16000.0 * 1000.0);
}

QString wholeSeconds(qint64 ms)
{
    return QString::number(ms / 1000);
}

// Both procedures from PCM conversion to the written transcript file.
Json transcribe(const WorkerJob &job, Json &log)
{
    const bool whisper = job.backend == QLatin1String("whisper");
    const PcmFormat format = whisper ? PcmFormat::f32 : PcmFormat::s16;
    // whisper takes 4-byte float samples and Vosk takes 2-byte signed samples, matching the PCM
    // format chosen above.
    const int bytesPerSample = whisper ? 4 : 2;

    std::unique_ptr<LoadedLibrary<WhisperApi>> whisperLib;
    std::unique_ptr<LoadedLibrary<VoskApi>> voskLib;
    if (whisper) {
        whisperLib = loadLibraryFile<WhisperApi>(job.library);
        if (!whisperLib)
            throw StateFailure(QStringLiteral("whisper.cpp shared library not loaded"));
    } else {
        voskLib = loadLibraryFile<VoskApi>(job.library);
        if (!voskLib)
            throw StateFailure(QStringLiteral("Vosk shared library not loaded"));
        voskLib->api.setLogLevel(-1);
    }

    log.push_back(whisper ? "Converting audio to 16kHz mono f32le PCM..." : "Converting audio to 16kHz mono s16le PCM...");
    QByteArray pcm = convertToPcmBlocking(job.ffmpeg, job.audio, format);
    const qint64 audioMs = durationMs(pcm.size(), bytesPerSample);
    log.push_back(sstr(QStringLiteral("Audio: %1s, %2 bytes of %3 PCM")
                           .arg(wholeSeconds(audioMs))
                           .arg(pcm.size())
                           .arg(whisper ? QStringLiteral("f32") : QStringLiteral("s16"))));

    InferenceOutcome outcome;
    if (whisper) {
        // Dividing the byte count by 4 gives the f32 sample count.
        log.push_back(sstr(QStringLiteral("Running whisper inference (%1 samples)...").arg(pcm.size() / 4)));
        outcome = runWhisperInference(whisperLib->api, job.model, pcm);
    } else {
        outcome = runVoskInference(voskLib->api, job.model, pcm);
    }
    // The PCM buffer is released before the transcript files are written.
    pcm.clear();

    QDir().mkpath(job.outputDir);
    // The file is named the same way as the service's fallback: the audio's base name before its
    // last suffix, plus ".txt".
    const QString output = QDir(job.outputDir).filePath(QFileInfo(job.audio).completeBaseName() + QStringLiteral(".txt"));
    writeFileAtomic(output, outcome.text.toUtf8());
    // The times travel beside the text, which stays plain; a search hit can then play its moment.
    try {
        writeSegmentSidecar(output, outcome.timed);
    } catch (const std::exception &e) {
        log.push_back(std::string("Segment times not saved: ") + e.what());
    }
    return Json{{"ok", true},
                {"text", sstr(outcome.text)},
                {"output_path", sstr(output)},
                {"audio_duration_ms", audioMs},
                {"segments", outcome.segments}};
}

void printLine(const Json &value)
{
    // The leading newline puts the answer on a line of its own even if library output left the
    // current line unfinished. The client's last-JSON-line scan depends on this.
    const QByteArray line = '\n' + jsonBytes(value) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    // stdout is flushed so the answer reaches the pipe before the process exits.
    std::fflush(stdout);
}

} // namespace

int runSttWorker(const QStringList &arguments)
{
    const auto job = parseArguments(arguments);
    if (!job) {
        std::fputs("speech worker: unusable arguments\n", stderr);
        return 2;
    }
    Json log = Json::array();
    Json result;
    try {
        result = transcribe(*job, log);
    } catch (const std::exception &e) {
        result = Json{{"ok", false}, {"error", e.what()}};
    }
    // The log array is attached to failed answers as well as successful ones.
    result["log"] = std::move(log);
    printLine(result);
    return 0;
}

} // namespace murvel
