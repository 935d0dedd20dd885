/*
 * Runs the command-line backup and restore. Each runs its work inside reportFailure, prints a
 * summary to standard output and warnings to standard error, and turns any std::exception into
 * exit code 1 with the message on standard error.
 */
#include "backup_command.h"

#include "backup_archive.h"
#include "backup_restore.h"
#include "backup_writer.h"

#include <QLocale>

#include <cstdio>

namespace murvel::backup {
namespace {

// Converts the text to the local 8-bit encoding for the terminal; each call writes one line.
void print(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

// Success gives 0. Any std::exception, BackupError included, is printed with the program name as
// prefix and gives 1. Exceptions not derived from std::exception are not caught here.
template<typename Work>
int reportFailure(Work work)
{
    try {
        work();
        return 0;
    } catch (const std::exception &e) {
        print(stderr, QStringLiteral("murvelbox-server: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

} // namespace

int runBackupCommand(const QString &appDir, const QString &file, bool withSecrets)
{
    return reportFailure([&] {
        const BackupSummary summary = writeBackup({appDir, file, withSecrets});
        // formattedDataSize with the C locale gives an English size such as "1.50 MiB" whatever
        // the user's locale.
        print(stdout, QStringLiteral("Backed up %1 files, %2 of them databases, from %3 to %4 (%5)")
                          .arg(summary.files)
                          .arg(summary.databases)
                          .arg(appDir, file, QLocale::c().formattedDataSize(summary.bytes)));
        print(stdout, withSecrets ? QStringLiteral("Secrets kept: keep this file as safe as the server itself.")
                                  : QStringLiteral("Secrets left out (--with-secrets keeps them); a restored server makes a new access token."));
        for (const QString &line : summary.leftOut)
            print(stdout, QStringLiteral("  left out: ") + line);
        // Files that changed during the read go to standard error so they stand apart from the
        // normal report.
        for (const QString &path : summary.changing)
            print(stderr, QStringLiteral("  [!!] kept changing while it was read, taken as last read: ") + path);
    });
}

int runRestoreCommand(const QString &file, const QString &appDir)
{
    return reportFailure([&] {
        const RestoreSummary summary = restoreBackup(file, appDir);
        print(stdout, QStringLiteral("Restored %1 files, %2 of them databases, from %3 into %4")
                          .arg(summary.files)
                          .arg(summary.databases)
                          .arg(file, summary.folders.join(QStringLiteral(", "))));
        // Without secrets, the user is told which ones must be set up again after the restore.
        if (!summary.withSecrets)
            print(stdout, QStringLiteral("The backup held no secrets: the server makes a new access token at its next start; "
                                         "enter the AI provider key again and pair peers again."));
    });
}

} // namespace murvel::backup
