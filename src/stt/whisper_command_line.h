#pragma once
// The whisper.cpp command line ("whisper-cli"): its flags, and a run whose transcript is the one
// written for this input and nothing else.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

namespace murvel {

// "<modelsDir>/whisper/ggml-<name>.bin" of a whisper model of the catalog. Throws StateFailure
// when the name is no whisper model or its file is not downloaded: the command line needs one.
QString whisperModelFile(const QString &modelsDir, const QString &modelName);

// -m MODEL -f AUDIO -otxt -oj -of PREFIX
QStringList whisperCommandLineArguments(const QString &modelFile, const QString &audioPath, const QString &outputPrefix);

struct WhisperCommandLineRun
{
    QString program;
    QString modelFile;
    QString audioPath;
    QString outputDir;
    // With %1 the exit code and %2 the quoted standard error.
    QString exitFailure = QStringLiteral("whisper CLI failed (exit code %1): %2");
    QList<QPointer<QObject>> guards;
};

struct WhisperCommandLineOutput
{
    QString transcriptPath; // "<outputDir>/<audio base name>.txt"
    QString text;           // trimmed
};

// Runs the program with its output in a private folder, so a transcript left by an earlier run
// or written for another recording is never taken for this one. On success the text file and its
// segment times ("<base>.segments.json") replace earlier ones; on any failure nothing changes.
// A run that ends with 0 but wrote no transcript is a failure quoting its last messages (the
// program answers unknown flags and unreadable audio this way).
QCoro::Task<WhisperCommandLineOutput> runWhisperCommandLine(WhisperCommandLineRun run);

} // namespace murvel
