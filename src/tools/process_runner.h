#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <stdexcept>

namespace murvel {

struct ProcessResult
{
    int exitCode = -1; // -1 when the program crashed
    QByteArray standardOutput;
    QByteArray standardError;
};

struct ProcessOptions
{
    // Long enough for a large download; a hung child is killed then instead of holding the
    // job worker for ever.
    int timeoutMs = 6 * 60 * 60 * 1000;
    // When one of these objects is destroyed while the child runs, the child is killed and the
    // run ends with ProcessCancelled, so the awaiting code never resumes into a dead owner.
    QList<QPointer<QObject>> guards;
};

// The owner of a running child went away. Callers let it pass without touching their object.
class ProcessCancelled : public std::runtime_error
{
public:
    ProcessCancelled() : std::runtime_error("The process was cancelled") {}
};

// Runs `program` with an argument list (never through a shell) and awaits its end without
// blocking the event loop. Throws std::runtime_error with the process layer's description when
// the program cannot be started or times out.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, ProcessOptions options = {});

// A child's standard error as quoted in failure texts, at most `limit` characters. Tools print
// banners and warnings first and the reason last, so a longer text keeps the lines that carry the
// error: those starting with "ERROR", then the last lines, in their order. A single line longer
// than the limit is cut.
QString stderrExcerpt(const QByteArray &standardError, int limit);

} // namespace murvel
