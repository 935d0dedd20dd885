/*
 * Sends each console line to the installed sink when there is one; otherwise it writes the line to
 * standard output as UTF-8 with a newline and flushes at once.
 */
#include "console.h"

#include <cstdio>

namespace murvel {
namespace {
ConsoleSink &sink()
{
    static ConsoleSink s;
    return s;
}
} // namespace

void consoleLine(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

ConsoleSink setConsoleSink(ConsoleSink s)
{
    ConsoleSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

} // namespace murvel
