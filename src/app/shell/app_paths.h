#pragma once
#include "app/shell/retry_path_provider.h"

#include <QString>

namespace murvel::app {

// The user's documents folder and the temporary folder, resolved once at process start.
struct ResolvedPaths
{
    QString documentsDir;
    QString tempDir;
};

// Both folders through _retryPathProvider; throws PlatformError when the system has none.
ResolvedPaths _resolvePathsFromMainIsolate(const PauseFn &pause = blockingPause);

// Set once by main (or a test); reading it unset is a state error.
void setResolvedPaths(const ResolvedPaths &paths);
const ResolvedPaths &resolvedPathsProvider();

// The app folder: `requested` when given; otherwise the program's folder when files can be
// created there (the portable layout), else the per-user application data folder (an installed
// program). An empty `programDir` stands for an installed program.
QString chooseAppDir(const QString &requested, const QString &programDir, const QString &fallbackDir);
bool canCreateFilesIn(const QString &dir);

} // namespace murvel::app
