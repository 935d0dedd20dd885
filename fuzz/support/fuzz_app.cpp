/*
 * Shared helpers for the fuzz targets: one process-wide QCoreApplication with console output
 * discarded, one scratch directory that lasts for the whole process, tool scripts that always
 * fail, and a split of the input at its first newline.
 */
#include "fuzz_app.h"

#include "common/atomic_file.h"
#include "common/console.h"
#include "tools/tool_resolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace murvel::fuzz {

void ensureApp()
{
    // Only one QCoreApplication may exist, so a target that already made one keeps it.
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps references to argc and argv, so they must
    // outlive it.
    static int argc = 1;
    static char name[] = "murvel_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Console lines of the server would flood the fuzzer's output.
    setConsoleSink([](const QString &) {});
}

QString scratchDir()
{
    // The static directory lives until the process exits, so every call returns the same path.
    static QTemporaryDir dir;
    return dir.path();
}

void installFailingTools(const QString &appDir)
{
    const QDir tools(QDir(appDir).filePath(QStringLiteral("tools")));
    tools.mkpath(QStringLiteral("."));
    for (const QString &name : ToolResolver::toolNames()) {
        const QString path = tools.filePath(name);
        writeFileAtomic(path, "#!/bin/sh\necho 'stand-in tool of the fuzz run' >&2\nexit 1\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

Split splitFirstLine(const QByteArray &data)
{
    const qsizetype newline = data.indexOf('\n');
    // With no newline, the whole input becomes the head and the rest is empty.
    if (newline < 0)
        return {data, {}};
    return {data.left(newline), data.mid(newline + 1)};
}

} // namespace murvel::fuzz
