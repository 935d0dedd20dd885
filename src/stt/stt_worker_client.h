#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

namespace murvel {

// How to start the speech worker: our own executable in its worker mode by default.
struct SttWorkerCommand
{
    QString program;            // empty: this executable
    QStringList leadingArguments; // empty with an empty program: the worker flag
    int timeoutMs = 6 * 60 * 60 * 1000;
};

struct SttWorkerOutcome
{
    QString text;
    QString outputPath;
    qint64 audioDurationMs = 0;
    int segments = 0;
};

// Runs one transcription in a worker process and awaits it. The worker's own failures come back
// with their text; a worker that dies (a native library aborting) is a StateFailure naming how it
// ended. The worker's log lines reach the service log when it ends.
QCoro::Task<SttWorkerOutcome> runSttWorkerProcess(SttWorkerCommand command, QStringList jobArguments,
                                                  QList<QPointer<QObject>> guards);

} // namespace murvel
