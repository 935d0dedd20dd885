/*
 * Starts the speech worker as a child process, awaits it, and turns its stdout answer into an
 * SttWorkerOutcome. A missing answer, a nonzero exit or a crash becomes a StateFailure carrying
 * the tail of stderr. An answer whose "ok" is not true becomes a runtime_error with the worker's
 * error text. The worker's log array is replayed into the service log before "ok" is checked, so
 * failed runs are logged as well.
 */
#include "stt_worker_client.h"

#include "common/failures.h"
#include "common/json.h"
#include "stt_log.h"
#include "stt_worker_main.h"
#include "tools/process_runner.h"

#include <QCoreApplication>

namespace murvel {
namespace {

// The worker's answer is its last line that is a JSON object; a library may print before it.
std::optional<Json> lastJsonLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.split('\n');
    // The scan runs from the end, so the worker's final line wins over earlier library output that
    // happens to start with a brace. Lines that fail to parse, or that parse to a non-object, are
    // skipped.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.startsWith('{'))
            continue;
        auto parsed = parseJson(line);
        if (parsed && parsed->is_object())
            return parsed;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<SttWorkerOutcome> runSttWorkerProcess(SttWorkerCommand command, QStringList jobArguments,
                                                  QList<QPointer<QObject>> guards)
{
    QString program = command.program;
    QStringList arguments = command.leadingArguments;
    if (program.isEmpty()) {
        // With no program configured, this executable is run again. The worker flag is added only
        // when no leading arguments were given either.
        program = QCoreApplication::applicationFilePath();
        if (arguments.isEmpty())
            arguments << QLatin1String(kSttWorkerFlag);
    }
    arguments += jobArguments;
    ProcessOptions options;
    options.timeoutMs = command.timeoutMs;
    options.guards = std::move(guards);
    const ProcessResult run = co_await runProcess(program, arguments, options);

    // A nonzero exit discards stdout even if it holds a JSON line.
    const auto answer = run.exitCode == 0 ? lastJsonLine(run.standardOutput) : std::nullopt;
    if (!answer) {
        // An exit code of -1 is reported as a crash; any other value is reported by its number.
        const QString how = run.exitCode == -1 ? QStringLiteral("it crashed")
                                               : QStringLiteral("exit code %1").arg(run.exitCode);
        // A library that aborts says why in its last lines, after its loading chatter.
        const QString details = QString::fromUtf8(run.standardError.trimmed()).right(500);
        throw StateFailure(QStringLiteral("Speech worker process ended without a result (%1)").arg(how)
                           + (details.isEmpty() ? QString() : QStringLiteral(": ") + details));
    }
    if (const auto log = answer->find("log"); log != answer->end() && log->is_array()) {
        for (const Json &line : *log) {
            if (line.is_string())
                sttLog(qstr(line.get<std::string>()));
        }
    }
    if (answer->value("ok", false) != true)
        throw std::runtime_error(answer->value("error", std::string("Speech worker failed")));

    SttWorkerOutcome outcome;
    outcome.text = jsonString(*answer, "text");
    outcome.outputPath = jsonString(*answer, "output_path");
    // Missing fields default to empty text, an empty path, 0 ms and 0 segments.
    outcome.audioDurationMs = answer->value("audio_duration_ms", qint64(0));
    outcome.segments = answer->value("segments", 0);
    co_return outcome;
}

} // namespace murvel
