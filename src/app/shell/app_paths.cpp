/*
 * Resolves the documents and temporary folders, keeps them in one function-local optional and
 * picks the app folder. setResolvedPaths must run before any resolvedPathsProvider call, or that
 * call throws StateFailure.
 */
#include "app/shell/app_paths.h"

#include "common/failures.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <optional>

namespace murvel::app {
namespace {

std::optional<ResolvedPaths> &storedPaths()
{
    // A function-local static exists on first use, whatever the order of static initialisation.
    static std::optional<ResolvedPaths> paths;
    return paths;
}

QString lookupLocation(QStandardPaths::StandardLocation location, const QString &what)
{
    const QString path = QStandardPaths::writableLocation(location);
    // An empty result means Qt knows no such folder. The PlatformError is raised inside the lambda
    // handed to _retryPathProvider.
    if (path.isEmpty())
        throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("no ") + what + QStringLiteral(" directory"));
    return path;
}

} // namespace

ResolvedPaths _resolvePathsFromMainIsolate(const PauseFn &pause)
{
    ResolvedPaths paths;
    paths.documentsDir = _retryPathProvider([] { return lookupLocation(QStandardPaths::DocumentsLocation, QStringLiteral("documents")); }, pause);
    paths.tempDir = _retryPathProvider([] { return lookupLocation(QStandardPaths::TempLocation, QStringLiteral("temporary")); }, pause);
    return paths;
}

void setResolvedPaths(const ResolvedPaths &paths)
{
    storedPaths() = paths;
}

const ResolvedPaths &resolvedPathsProvider()
{
    if (!storedPaths())
        throw StateFailure(QStringLiteral("resolvedPathsProvider must be overridden with pre-resolved paths at startup"));
    return *storedPaths();
}

bool canCreateFilesIn(const QString &dir)
{
    // mkpath also succeeds for a folder that already exists. It fails, for example, under a
    // read-only parent.
    if (!QDir().mkpath(dir))
        return false;
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".murvelbox-write-check-XXXXXX")));
    // Opening a uniquely named file is the real write test. QTemporaryFile deletes it when probe
    // goes out of scope.
    return probe.open();
}

QString chooseAppDir(const QString &requested, const QString &programDir, const QString &fallbackDir)
{
    if (!requested.isEmpty())
        return QDir(requested).absolutePath();
    // An empty programDir (an installed program) skips the probe, so the result is fallbackDir.
    if (!programDir.isEmpty() && canCreateFilesIn(programDir))
        return programDir;
    return fallbackDir;
}

} // namespace murvel::app
