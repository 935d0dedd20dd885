// The transcribe handler: speech-to-text into the idea's transcripts folder, then the draft.
#include "job_queue.h"

#include "common/failures.h"
#include "job_log.h"
#include "media_files.h"
#include "platform_whisper.h"
#include "stt/stt_service.h"
#include "stt/whisper_command_line.h"
#include "tools/process_runner.h"
#include "tools/tool_resolver.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("media_worker", message);
}

} // namespace

// A transcript of up to 3000 characters goes into the draft whole. A 4500-character one keeps its
// first 3000 plus a note that the full text is in the media folder. size() counts UTF-16 code
// units.
QString JobQueue::draftTranscriptBody(const QString &transcript)
{
    if (transcript.size() <= 3000)
        return transcript;
    return transcript.left(3000) + QStringLiteral("\n\n*[...truncated — full transcript in MEDIA/]*");
}

// Tries three routes in order: PlatformWhisper when it has a usable backend, then the SttService
// directly, then the whisper command-line program. The first available route is used, and a
// failure there propagates instead of falling through to the next.
QCoro::Task<Json> JobQueue::_procTranscribe(QString idea, Json params)
{
    const QString source = jsonString(params, "source");
    if (source.isEmpty())
        throw ArgumentFailure(QStringLiteral("Missing 'source'"));
    // Validation comes before any folder is created, so a bad request leaves nothing behind.
    if (!QFileInfo(source).isFile())
        throw MissingFileFailure(QStringLiteral("Source not found"), source);
    const QString transcriptDir = QDir(_ideaMediaDir(idea)).filePath(QStringLiteral("transcripts"));
    ensureDir(transcriptDir);
    // Used only when a backend returns an empty outputPath.
    const QString expected = QDir(transcriptDir).filePath(QFileInfo(source).completeBaseName() + QStringLiteral(".txt"));
    const QString model = m_config->whisperModel();
    // The guarded pointer turns null if the queue is destroyed while a backend is awaited.
    QPointer<JobQueue> self(this);

    std::optional<TranscriptionResult> result;
    if (m_whisper && m_whisper->isAvailable()) {
        log(QStringLiteral("Transcribing via PlatformWhisper: ") + source);
        result = co_await m_whisper->transcribeFile(source, transcriptDir, model);
    } else if (m_stt && m_stt->selectBestBackend()) {
        log(QStringLiteral("Transcribing via SttService: ") + source);
        result = co_await m_stt->transcribeFile(source, transcriptDir, model);
    }
    // Checked even when no backend ran, in which case nothing was awaited and `self` is still set.
    if (!self)
        throw ProcessCancelled();
    if (result) {
        const QString output = result->outputPath.isEmpty() ? expected : result->outputPath;
        if (!result->text.isEmpty())
            _appendToDraft(idea, QStringLiteral("Transcript"), draftTranscriptBody(result->text));
        // Integer division rounds down for the log, so 2750 ms is logged as "2s"; the JSON keeps
        // the exact milliseconds.
        const qint64 ms = result->processingTime.count();
        log(QStringLiteral("Transcription saved (%1, %2s): %3")
                .arg(backendMemberName(result->backend))
                .arg(ms / 1000)
                .arg(output));
        co_return Json{{"file", sstr(output)}, {"method", sstr(backendMemberName(result->backend))}, {"processing_time_ms", ms}};
    }

    const auto whisper = m_toolResolver.findTool(QStringLiteral("whisper"));
    if (!whisper)
        throw StateFailure(QStringLiteral("No STT backend available — ")
                           + (m_stt ? m_stt->nextStep() : QStringLiteral("install whisper or download a model")));
    log(QStringLiteral("Transcribing via whisper CLI fallback (model=%1): %2").arg(model, source));
    WhisperCommandLineRun run;
    run.program = *whisper;
    run.modelFile = whisperModelFile(_modelsDir(), model);
    run.audioPath = source;
    run.outputDir = transcriptDir;
    run.exitFailure = QStringLiteral("whisper failed (rc=%1): %2");
    // Only the queue guards the command-line run, so it is killed only if the queue goes away.
    run.guards = {QPointer<QObject>(this)};
    const WhisperCommandLineOutput output = co_await runWhisperCommandLine(run);
    if (!output.text.isEmpty())
        _appendToDraft(idea, QStringLiteral("Transcript"), draftTranscriptBody(output.text));
    log(QStringLiteral("Transcription saved: ") + output.transcriptPath);
    // The command-line route reports "cli" as its method and gives no processing time.
    co_return Json{{"file", sstr(output.transcriptPath)}, {"method", "cli"}};
}

// With the speech service present, its models folder wins; otherwise "models" sits beside the
// tools folder, so "/app/tools" gives "/app/models".
QString JobQueue::_modelsDir() const
{
    if (m_stt)
        return m_stt->modelsDir();
    // Without the speech service the models still live in the app folder, beside its tools.
    return QDir(QFileInfo(m_toolResolver.appToolsDir()).absolutePath()).filePath(QStringLiteral("models"));
}

} // namespace murvel
