// Backend checks, the choice of backend and the three transcription procedures.
#include "stt_service.h"

#include "whisper_command_line.h"

#include "common/failures.h"
#include "stt_log.h"
#include "tools/tool_resolver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>

namespace murvel {
namespace {

// Integer division truncates, so 2999 ms logs as "2". Log lines therefore show whole seconds only.
QString wholeSeconds(const QElapsedTimer &stopwatch)
{
    return QString::number(stopwatch.elapsed() / 1000);
}

std::chrono::milliseconds elapsed(const QElapsedTimer &stopwatch)
{
    return std::chrono::milliseconds(stopwatch.elapsed());
}

// What a user does once a library is there; the dashboard's Status view and the desktop program's
// Model Manager both download models.
constexpr char kModelStep[] = "download a model in Status (dashboard) or the Model Manager";

// The libraries first, then the command line.
std::optional<SttBackend> bestAvailable(const std::vector<BackendStatus> &statuses)
{
    // The preference is the native whisper library, then Vosk, then the command line, whatever
    // order `statuses` has. For example, with only Vosk and the command line available, Vosk is
    // chosen. When no entry is available, the result is nullopt.
    for (const SttBackend preferred : {SttBackend::whisperNative, SttBackend::vosk, SttBackend::whisperCli}) {
        for (const BackendStatus &status : statuses) {
            if (status.backend == preferred && status.available)
                return preferred;
        }
    }
    return std::nullopt;
}

// This uses the same naming as the worker's transcript. For example, "/a/talk.part1.mp3" with
// output "/out" gives "/out/talk.part1.txt", because completeBaseName drops only the last suffix.
QString textFileFor(const QString &audioPath, const QString &outputDir)
{
    return QDir(outputDir).filePath(QFileInfo(audioPath).completeBaseName() + QStringLiteral(".txt"));
}

} // namespace

// The catalog is built once from the configured model hosts. Neither library is loaded here;
// loading waits for the first backend check.
SttService::SttService(QString modelsDir, ToolResolver &toolResolver, SttServiceOptions options, QObject *parent)
    : QObject(parent)
    , m_modelsDir(std::move(modelsDir))
    , m_toolResolver(toolResolver)
    , m_options(std::move(options))
    , m_catalog(modelCatalog(m_options.modelHosts))
{
}

SttService::~SttService() = default;

// Lists, in catalog order, the names of the catalog entries for `backend` whose files are present
// under the models directory.
QStringList SttService::_downloadedModels(SttBackend backend) const
{
    QStringList names;
    for (const ModelInfo &model : m_catalog) {
        if (model.backend == backend && isModelDownloaded(m_modelsDir, model))
            names << model.name;
    }
    return names;
}

// Both library checks share this. No library gives `notFound`, and a library with no models gives
// `noModels`. Otherwise the backend is available and `ready`'s %1 becomes the model count, so two
// models give "(2 model(s))". The downloaded list is filled in all three cases.
BackendStatus SttService::_libraryStatus(SttBackend backend, bool loaded, const QString &notFound,
                                         const QString &noModels, const QString &ready) const
{
    BackendStatus status{backend, false, {}, _downloadedModels(backend)};
    if (!loaded) {
        status.reason = notFound;
    } else if (status.downloadedModels.isEmpty()) {
        status.reason = noModels;
    } else {
        status.available = true;
        status.reason = ready.arg(status.downloadedModels.size());
    }
    return status;
}

BackendStatus SttService::_checkWhisperLibrary()
{
    // absolutePath drops the last path element, so appDir is the folder that contains the models
    // directory.
    const QString appDir = QFileInfo(m_modelsDir).absolutePath();
    // A loaded library is kept in the member for the service's lifetime, so later checks skip
    // loading. A failed load leaves the member null, so it is tried again on every check.
    if (!m_whisper) {
        const auto ffmpeg = m_toolResolver.findTool(QStringLiteral("ffmpeg"));
        // When ffmpeg is found, the first folder tried is "tools" beside ffmpeg's folder; for
        // example, ffmpeg in /opt/app/bin gives /opt/app/tools. appDir is the fallback, and it is
        // the only folder tried when ffmpeg is missing.
        const QString first = ffmpeg ? QDir::cleanPath(QFileInfo(*ffmpeg).absolutePath() + QStringLiteral("/../tools"))
                                     : appDir;
        m_whisper = tryLoadLibrary<WhisperApi>(first);
        if (!m_whisper)
            m_whisper = tryLoadLibrary<WhisperApi>(appDir);
    }
    return _libraryStatus(SttBackend::whisperNative, m_whisper != nullptr,
                          QStringLiteral("whisper.cpp shared library not found (need libwhisper.dylib / libwhisper.so / whisper.dll)")
                              + _libraryStep(),
                          QStringLiteral("Library loaded but no GGML models downloaded — ") + QLatin1String(kModelStep),
                          QStringLiteral("whisper.cpp FFI ready (%1 model(s))"));
}

BackendStatus SttService::_checkVosk()
{
    // Vosk is loaded lazily in the same way, but it is looked for only in the folder containing
    // the models directory.
    if (!m_vosk)
        m_vosk = tryLoadLibrary<VoskApi>(QFileInfo(m_modelsDir).absolutePath());
    return _libraryStatus(SttBackend::vosk, m_vosk != nullptr,
                          QStringLiteral("Vosk shared library not found (need libvosk.dylib / libvosk.so / vosk.dll)")
                              + _libraryStep(),
                          QStringLiteral("Library loaded but no Vosk models downloaded — ") + QLatin1String(kModelStep),
                          QStringLiteral("Vosk FFI ready (%1 model(s))"));
}

// This text is appended to both "not found" reasons and names the folder the libraries are
// searched in.
QString SttService::_libraryStep() const
{
    return QStringLiteral(" — put it into %1 (scripts/install-speech-libs.sh does)")
        .arg(QFileInfo(m_modelsDir).absolutePath());
}

QString SttService::nextStep()
{
    // The call is made for its side effect of loading the libraries; the statuses it returns are
    // discarded.
    checkBackends();
    // Once either library is loaded, the missing piece is a model. Otherwise the user needs a
    // library or the whisper command line.
    if (m_whisper || m_vosk)
        return QLatin1String(kModelStep);
    return QStringLiteral("put libwhisper.so or libvosk.so into %1 (scripts/install-speech-libs.sh does) or install the "
                          "whisper command line")
        .arg(QFileInfo(m_modelsDir).absolutePath());
}

BackendStatus SttService::_checkWhisperCli() const
{
    const ToolInfo tool = m_toolResolver.checkTool(QStringLiteral("whisper"));
    BackendStatus status{SttBackend::whisperCli, false, {}, {}};
    // The command-line backend counts as available only with both a positive check and a path. The
    // reason then names that path and where the resolver found it.
    if (tool.available && tool.path) {
        status.available = true;
        status.reason = QStringLiteral("Found at %1 (%2)").arg(*tool.path, tool.source);
    } else {
        status.reason = QStringLiteral("whisper CLI not found in PATH or bundled tools");
    }
    return status;
}

std::vector<BackendStatus> SttService::checkBackends()
{
    // This runs all three checks on every call, so a library or command line added since the last
    // call is noticed.
    return {_checkWhisperLibrary(), _checkVosk(), _checkWhisperCli()};
}

std::optional<SttBackend> SttService::selectBestBackend()
{
    return bestAvailable(checkBackends());
}

Json SttService::getStatus()
{
    // The backends are checked once here, and that single list feeds both the reported array and
    // active_backend, so the two cannot disagree.
    const std::vector<BackendStatus> statuses = checkBackends();
    const std::optional<SttBackend> best = bestAvailable(statuses);
    Json backends = Json::array();
    for (const BackendStatus &status : statuses)
        backends.push_back(status.toJson());
    return Json{{"active_backend", best ? sstr(backendLabel(*best)) : std::string("none")},
                {"default_model", sstr(m_defaultModel)},
                {"models_dir", sstr(m_modelsDir)},
                {"backends", std::move(backends)},
                {"available_models", listModels()}};
}

QCoro::Task<TranscriptionResult> SttService::transcribeFile(QString audioPath, QString outputDir, QString modelName)
{
    // The inputs are validated before any backend is chosen, so a missing audio file fails even
    // when no backend exists. mkpath also succeeds when the directory is already there.
    if (!QFileInfo(audioPath).isFile())
        throw MissingFileFailure(QStringLiteral("Audio file not found"), audioPath);
    if (!QDir().mkpath(outputDir))
        throw StateFailure(QStringLiteral("Cannot create the output directory ") + outputDir);
    // The backend is picked afresh for each transcription, which reruns every backend check.
    const auto backend = selectBestBackend();
    if (!backend)
        throw StateFailure(QStringLiteral("No STT backend available. Options:\n"
                                          "  1. Install whisper CLI: pip install openai-whisper\n"
                                          "  2. Download a whisper.cpp model via SttService.downloadModel()\n"
                                          "  3. Download a Vosk model via SttService.downloadModel()\n"));
    sttLog(QStringLiteral("Transcribing with backend=%1: %2").arg(backendLabel(*backend), audioPath));
    // The command line runs through runWhisperCommandLine. Both libraries run in the worker
    // process instead.
    if (*backend == SttBackend::whisperCli)
        co_return co_await _transcribeCli(audioPath, outputDir, modelName);
    co_return co_await _transcribeLibrary(*backend, audioPath, outputDir, modelName);
}

QCoro::Task<TranscriptionResult> SttService::_transcribeLibrary(SttBackend backend, QString audioPath,
                                                                QString outputDir, QString modelName)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const bool whisper = backend == SttBackend::whisperNative;
    QString library;
    QString model;
    // Only the parent process checks that the library is loaded, that the model exists and that
    // ffmpeg is found. The worker receives paths only and loads the library again itself. Failures
    // here are StateFailures with user-facing text, and worker failures come back from
    // runSttWorkerProcess.
    if (whisper) {
        if (!m_whisper)
            throw StateFailure(QStringLiteral("whisper.cpp shared library not loaded"));
        library = m_whisper->path();
        // A whisper model is a single file, so model "base" maps to whisper/ggml-base.bin. A Vosk
        // model is a directory named after the model.
        model = QDir(m_modelsDir).filePath(QStringLiteral("whisper/ggml-%1.bin").arg(modelName));
        if (!QFileInfo(model).isFile())
            throw StateFailure(QStringLiteral("Whisper model not found: %1\nDownload it via the Model Manager.").arg(model));
        sttLog(QStringLiteral("Loading whisper model: ") + model);
    } else {
        if (!m_vosk)
            throw StateFailure(QStringLiteral("Vosk shared library not loaded"));
        library = m_vosk->path();
        model = QDir(m_modelsDir).filePath(QStringLiteral("vosk/") + modelName);
        if (!QFileInfo(model).isDir())
            throw StateFailure(QStringLiteral("Vosk model not found: %1\nDownload it via the Model Manager.").arg(model));
        sttLog(QStringLiteral("Loading Vosk model: ") + model);
    }
    const auto ffmpeg = m_toolResolver.findTool(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        throw StateFailure(QStringLiteral("ffmpeg is required for audio preprocessing but was not found."));

    // The flags come as name/value pairs, which is the layout the worker's parseArguments
    // requires. The worker rejects the job when any of these values is empty.
    const QStringList jobArguments{QStringLiteral("--backend"),    whisper ? QStringLiteral("whisper") : QStringLiteral("vosk"),
                                   QStringLiteral("--library"),    library,
                                   QStringLiteral("--model"),      model,
                                   QStringLiteral("--audio"),      audioPath,
                                   QStringLiteral("--output-dir"), outputDir,
                                   QStringLiteral("--ffmpeg"),     *ffmpeg};
    const QList<QPointer<QObject>> guards{QPointer<QObject>(this)};
    const SttWorkerOutcome outcome = co_await runSttWorkerProcess(m_options.worker, jobArguments, guards);

    TranscriptionResult result;
    result.text = outcome.text;
    // When the worker reports no output path, the result falls back to the name the worker itself
    // writes.
    result.outputPath = outcome.outputPath.isEmpty() ? textFileFor(audioPath, outputDir) : outcome.outputPath;
    result.backend = backend;
    // The worker client defaults a missing duration to 0, so on this path audioDuration is always
    // set, even if only to 0 ms.
    result.audioDuration = std::chrono::milliseconds(outcome.audioDurationMs);
    result.processingTime = elapsed(stopwatch);
    if (whisper)
        sttLog(QStringLiteral("Transcription complete (%1s, %2 chars, %3 segments)")
                   .arg(wholeSeconds(stopwatch))
                   .arg(result.text.size())
                   .arg(outcome.segments));
    else
        sttLog(QStringLiteral("Transcription complete (%1s, %2 chars)").arg(wholeSeconds(stopwatch)).arg(result.text.size()));
    co_return result;
}

// This path does not use the worker process. processingTime covers the whole command-line run, and
// audioDuration stays unset, which serializes as null.
QCoro::Task<TranscriptionResult> SttService::_transcribeCli(QString audioPath, QString outputDir, QString modelName)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto program = m_toolResolver.findTool(QStringLiteral("whisper"));
    if (!program)
        throw StateFailure(QStringLiteral("whisper CLI not found"));
    WhisperCommandLineRun run;
    run.program = *program;
    run.modelFile = whisperModelFile(m_modelsDir, modelName);
    run.audioPath = audioPath;
    run.outputDir = outputDir;
    run.guards = {QPointer<QObject>(this)};
    const WhisperCommandLineOutput output = co_await runWhisperCommandLine(run);
    sttLog(QStringLiteral("Transcription complete (%1s, %2 chars)").arg(wholeSeconds(stopwatch)).arg(output.text.size()));
    TranscriptionResult result;
    result.text = output.text;
    result.outputPath = output.transcriptPath;
    result.backend = SttBackend::whisperCli;
    result.processingTime = elapsed(stopwatch);
    co_return result;
}

} // namespace murvel
