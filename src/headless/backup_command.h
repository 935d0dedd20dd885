#pragma once
#include <QString>

namespace murvel::backup {

// `murvelbox-server --backup FILE [--with-secrets]` and `--restore FILE`: do the work, print what
// was done (or why not, on standard error) and give the process's exit code.
int runBackupCommand(const QString &appDir, const QString &file, bool withSecrets);
int runRestoreCommand(const QString &file, const QString &appDir);

} // namespace murvel::backup
