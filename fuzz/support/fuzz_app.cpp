#include "fuzz_app.h"

#include "common/console.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace murvel::fuzz {

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "murvel_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Console lines of the server would flood the fuzzer's output.
    setConsoleSink([](const QString &) {});
}

QString scratchDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

Split splitFirstLine(const QByteArray &data)
{
    const qsizetype newline = data.indexOf('\n');
    if (newline < 0)
        return {data, {}};
    return {data.left(newline), data.mid(newline + 1)};
}

} // namespace murvel::fuzz
