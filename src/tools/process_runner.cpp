/*
 * Starts a child program without a shell and awaits its end as a coroutine, and cuts a child's
 * standard error down to a short excerpt that can be quoted. runProcess checks the guard objects
 * before the start and again after the wait. It also ties each guard's destruction to killing the
 * child, so an owner destroyed during the run ends the task with ProcessCancelled instead of a
 * result. The child is held by a unique_ptr local to the coroutine, so it is destroyed however the
 * task ends. stderrExcerpt works only on bytes that were already read.
 */
#include "process_runner.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

#include <chrono>
#include <memory>

namespace murvel {
namespace {

// True as soon as one guard has become null, meaning its object was destroyed; an empty list gives
// false.
bool anyGuardGone(const QList<QPointer<QObject>> &guards)
{
    for (const auto &guard : guards) {
        if (guard.isNull())
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, ProcessOptions options)
{
    if (anyGuardGone(options.guards))
        throw ProcessCancelled();
    auto process = std::make_unique<QProcess>();
    QProcess *raw = process.get();
    for (const auto &guard : options.guards)
        QObject::connect(guard.data(), &QObject::destroyed, raw, [raw] { raw->kill(); });

    // No child waits on a prompt: it reads end-of-file.
    raw->setStandardInputFile(QProcess::nullDevice());
    raw->setProgram(program);
    raw->setArguments(arguments);
    raw->start(QIODevice::ReadOnly);
    if (!raw->waitForStarted(-1))
        throw std::runtime_error((program + QStringLiteral(": ") + raw->errorString()).toStdString());

    const std::chrono::milliseconds timeout(options.timeoutMs);
    const bool finished = co_await qCoro(raw).waitForFinished(timeout);
    if (anyGuardGone(options.guards))
        throw ProcessCancelled();
    // A wait that returned false while the child had already stopped is not a timeout; that case
    // falls through to reading the result.
    if (!finished && raw->state() != QProcess::NotRunning) {
        raw->kill();
        raw->waitForFinished(5000);
        throw std::runtime_error(
            (program + QStringLiteral(" timed out after %1 s").arg(options.timeoutMs / 1000)).toStdString());
    }

    ProcessResult result;
    // A crash gives -1 whatever exit code the platform reported.
    result.exitCode = raw->exitStatus() == QProcess::NormalExit ? raw->exitCode() : -1;
    result.standardOutput = raw->readAllStandardOutput();
    result.standardError = raw->readAllStandardError();
    co_return result;
}

QString stderrExcerpt(const QByteArray &standardError, int limit)
{
    const QString text = QString::fromUtf8(standardError);
    if (text.size() <= limit)
        return text;
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    // Every line was blank after trimming, so the raw text is cut instead.
    if (lines.isEmpty())
        return text.left(limit);

    QList<bool> kept(lines.size(), false);
    qsizetype used = 0;
    auto keep = [&](qsizetype i) {
        // Each kept line after the first pays one extra character for the newline that the join
        // below inserts.
        const qsizetype cost = lines[i].size() + (used > 0 ? 1 : 0);
        if (used + cost > limit)
            return false;
        kept[i] = true;
        used += cost;
        return true;
    };
    // Lines starting with ERROR are reserved first, scanning from the end; one that does not fit
    // is skipped without stopping the scan.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(QLatin1String("ERROR")))
            keep(i);
    }
    // The remaining lines are then taken from the end until one does not fit. E.g. limit 20 and
    // lines "aaaa", "ERROR x", "bbbbbbbbbbbb": ERROR x costs 7, the last line costs 13 for a total
    // of 20, and "aaaa" would need 25, so the result is "ERROR x\nbbbbbbbbbbbb".
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!kept[i] && !keep(i))
            break;
    }
    // Nothing fit, so the newest line alone exceeds the limit; it is cut instead.
    if (used == 0)
        return lines.last().left(limit);
    QStringList excerpt;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (kept[i])
            excerpt.append(lines[i]);
    }
    return excerpt.join(QLatin1Char('\n'));
}

} // namespace murvel
