/*
 * Runs the whisper.cpp command-line program on one audio file and moves its outputs into place.
 * whisperModelFile resolves a catalog model name to its downloaded file, and
 * whisperCommandLineArguments builds the flag list. runWhisperCommandLine runs the program into a
 * fresh temporary folder, reads the ".txt" written there, writes it atomically into the output
 * directory, and turns the ".json" output into a segment sidecar beside it. failureLines condenses
 * standard error for the case where the program exits with 0 but writes no transcript.
 */
#include "whisper_command_line.h"

#include "model_catalog.h"
#include "transcript_segments.h"

#include "common/atomic_file.h"
#include "common/failures.h"
#include "stt_log.h"
#include "tools/process_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace murvel {
namespace {

// Caps the quoted standard error at 500 characters, both in the exit-code failure and in the
// no-transcript failure.
constexpr int kQuotedLimit = 500;
constexpr qsizetype kLastLines = 3;

// The lines that say why a run wrote nothing: its "error: ..." lines (the program prints its whole
// usage after them) and its last lines, in their order.
QString failureLines(const QByteArray &standardError)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(standardError).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    QStringList quoted;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Example: with 10 non-empty lines, indices 7, 8 and 9 are kept as the last three, plus
        // any earlier line that starts with "error" in any case, all in their original order.
        if (lines[i].startsWith(QLatin1String("error"), Qt::CaseInsensitive) || i >= lines.size() - kLastLines)
            quoted.append(lines[i]);
    }
    const QString text = quoted.join(QLatin1Char('\n'));
    // The cut is applied after joining, so the limit covers the whole excerpt, not each line.
    return text.isEmpty() ? QStringLiteral("(no messages)") : text.left(kQuotedLimit);
}

} // namespace

QString whisperModelFile(const QString &modelsDir, const QString &modelName)
{
    QStringList names;
    // One pass over the catalog both finds the model and collects every whisper model name for the
    // error message.
    for (const ModelInfo &model : modelCatalog(ModelHosts{})) {
        if (model.backend != SttBackend::whisperNative)
            continue;
        names << model.name;
        if (model.name != modelName)
            continue;
        const QString file = modelLocation(modelsDir, model);
        // A known model whose file is absent gets its own message, distinct from an unknown name.
        if (!QFileInfo(file).isFile())
            throw StateFailure(QStringLiteral("Whisper model not found: %1\nDownload it via the Model Manager.").arg(file));
        return file;
    }
    throw StateFailure(QStringLiteral("The whisper command line needs a whisper model; \"%1\" is none (%2)")
                           .arg(modelName, names.join(QStringLiteral(", "))));
}

QStringList whisperCommandLineArguments(const QString &modelFile, const QString &audioPath, const QString &outputPrefix)
{
    return {QStringLiteral("-m"),   modelFile, QStringLiteral("-f"),  audioPath,
            QStringLiteral("-otxt"), QStringLiteral("-oj"), QStringLiteral("-of"), outputPrefix};
}

QCoro::Task<WhisperCommandLineOutput> runWhisperCommandLine(WhisperCommandLineRun run)
{
    // The output name comes from the audio name: "talk.mp3" gives "talk.txt".
    const QString base = QFileInfo(run.audioPath).completeBaseName();
    if (!QDir().mkpath(run.outputDir))
        throw StateFailure(QStringLiteral("Cannot create the output directory ") + run.outputDir);
    // The temporary folder is removed when the coroutine frame ends, including when it throws, so
    // stray program output never reaches the output directory.
    QTemporaryDir work;
    if (!work.isValid())
        throw StateFailure(QStringLiteral("Cannot create a working folder for the whisper command line: ") + work.errorString());
    // With -of, the program appends ".txt" and ".json" to this prefix inside the private folder.
    const QString prefix = work.filePath(base);
    const QStringList arguments = whisperCommandLineArguments(run.modelFile, run.audioPath, prefix);
    sttLog(QStringLiteral("Running: ") + run.program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    ProcessOptions options;
    options.guards = run.guards;
    const ProcessResult result = co_await runProcess(run.program, arguments, options);
    if (result.exitCode != 0)
        throw StateFailure(run.exitFailure.arg(result.exitCode).arg(stderrExcerpt(result.standardError, kQuotedLimit)));

    // Reading from the private folder means a "<base>.txt" already sitting in the output directory
    // can never be taken for this run's result.
    const std::optional<QByteArray> written = readWholeFile(prefix + QStringLiteral(".txt"));
    if (!written)
        throw StateFailure(QStringLiteral("whisper CLI wrote no transcript for %1: %2")
                               .arg(QFileInfo(run.audioPath).fileName(), failureLines(result.standardError)));
    WhisperCommandLineOutput output;
    output.transcriptPath = QDir(run.outputDir).filePath(base + QStringLiteral(".txt"));
    output.text = QString::fromUtf8(*written).trimmed();
    // The file keeps the program's exact bytes, while output.text is the trimmed form.
    writeFileAtomic(output.transcriptPath, *written);
    try {
        // An empty segment list deletes any older sidecar, so times from an earlier run cannot
        // stay beside the new text.
        writeSegmentSidecar(output.transcriptPath, commandLineSegments(prefix + QStringLiteral(".json")));
    } catch (const std::exception &) {
        // The text is what matters; its times are a help for search.
    }
    co_return output;
}

} // namespace murvel
