// murvelbox-server: the server without a window, for machines with no display.
#include "backup_command.h"
#include "common/console.h"
#include "server/app_config.h"
#include "server/local_ip.h"
#include "server/asset_location.h"
#include "server/murvel_server.h"
#include "service_ready.h"
#include "signal_watcher.h"
#include "stt/stt_worker_main.h"
#include "tools/tool_resolver.h"

#include <QCoro/QCoroSignal>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace murvel;

namespace {

// The user's data folder ($XDG_DATA_HOME/murvelbox, else ~/.local/share/murvelbox): outside any
// source or build tree, so cleaning one never takes the ideas with it.
QString defaultAppDir()
{
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/murvelbox");
}

// An empty backupFile or restoreFile means that mode was not asked for.
struct Settings
{
    QString appDir;
    bool mdns = true;
    bool printDashboardUrl = false;
    QString backupFile;
    QString restoreFile;
    bool withSecrets = false;
};

// Reports on stderr in the local encoding but does not exit; callers choose the exit code.
void fail(const QString &message)
{
    std::fprintf(stderr, "murvelbox-server: %s\n", message.toLocal8Bit().constData());
}

// Exit code 2 marks a wrong command line, apart from the 1 used for failures at run time.
[[noreturn]] void usageError(const QString &message)
{
    fail(message);
    std::exit(2);
}

Settings parseArguments(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Murvelbox server without a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption appDir(QStringLiteral("app-dir"),
                                    QStringLiteral("Folder of the configuration, models and tools (default: %1).")
                                        .arg(defaultAppDir()),
                                    QStringLiteral("DIR"));
    const QCommandLineOption noMdns(QStringLiteral("no-mdns"), QStringLiteral("Do not advertise the server on the local network."));
    const QCommandLineOption printUrl(QStringLiteral("print-dashboard-url"),
                                      QStringLiteral("Print the dashboard address with its access token, then exit."));
    const QCommandLineOption backup(QStringLiteral("backup"),
                                    QStringLiteral("Write a snapshot of the app folder to FILE (.tar.zst or .tar.gz), also while the server runs, then exit."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption withSecrets(QStringLiteral("with-secrets"),
                                         QStringLiteral("With --backup: keep the access token, keys and other secrets in the snapshot."));
    const QCommandLineOption restore(QStringLiteral("restore"),
                                     QStringLiteral("Unpack a backup into the app folder, which must be empty or missing, then exit."),
                                     QStringLiteral("FILE"));
    parser.addOptions({appDir, noMdns, printUrl, backup, withSecrets, restore});
    // Handles --help and --version and exits on unknown options before any Settings are filled.
    parser.process(app);
    Settings s;
    // A relative --app-dir is made absolute against the current folder.
    s.appDir = QDir(parser.isSet(appDir) ? parser.value(appDir) : defaultAppDir()).absolutePath();
    s.mdns = !parser.isSet(noMdns);
    s.printDashboardUrl = parser.isSet(printUrl);
    // Empty when the option is not given.
    s.backupFile = parser.value(backup);
    s.restoreFile = parser.value(restore);
    s.withSecrets = parser.isSet(withSecrets);
    if (parser.isSet(backup) && parser.isSet(restore))
        usageError(QStringLiteral("--backup and --restore exclude each other"));
    if (s.withSecrets && !parser.isSet(backup))
        usageError(QStringLiteral("--with-secrets goes with --backup"));
    return s;
}

// Writes to main's exitCode by reference. A failed start sets it to 1 and stops the loop.
// Otherwise the task waits for SIGINT or SIGTERM, stops the server and quits with 0.
QCoro::Task<void> runServer(MurvelServer &server, SignalWatcher &stopSignals, int &exitCode)
{
    try {
        co_await server.start();
        // The service manager hears "ready" only after start has completed.
        notifyServiceReady();
    } catch (const std::exception &e) {
        fail(QStringLiteral("cannot start: %1").arg(QString::fromUtf8(e.what())));
        exitCode = 1;
        QCoreApplication::exit(exitCode);
        co_return;
    }
    co_await qCoro(&stopSignals, &SignalWatcher::stopRequested);
    // The stopping notice goes out before the stop, which may take a while.
    notifyServiceStopping();
    co_await server.stop();
    QCoreApplication::exit(exitCode);
}

} // namespace

// The speech-worker check comes before the names are set and the arguments are parsed, so the
// worker's arguments are never taken as options. Backup and restore run before mkpath, so neither
// one creates the app folder.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The server starts itself in this mode to run a speech library away from its own process.
    if (argc > 1 && QByteArray(argv[1]) == kSttWorkerFlag)
        return runSttWorker(app.arguments().mid(2));
    QCoreApplication::setApplicationName(QStringLiteral("murvelbox-server"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    const Settings settings = parseArguments(app);
    if (!settings.backupFile.isEmpty())
        return backup::runBackupCommand(settings.appDir, settings.backupFile, settings.withSecrets);
    if (!settings.restoreFile.isEmpty())
        return backup::runRestoreCommand(settings.restoreFile, settings.appDir);

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(settings.appDir)) {
        fail(QStringLiteral("cannot create the app folder %1").arg(settings.appDir));
        return 1;
    }

    AppConfig config(settings.appDir);
    try {
        config.load();
    } catch (const std::exception &e) {
        fail(QStringLiteral("cannot load %1: %2").arg(config.configPath(), QString::fromUtf8(e.what())));
        return 1;
    }

    // Prints the bound host, the port and the token, then exits before any server is built.
    if (settings.printDashboardUrl) {
        std::printf("http://%s:%d/?token=%s\n", urlHost(shownHost(config.bind())).toUtf8().constData(), config.port(),
                    config.authToken().toUtf8().constData());
        return 0;
    }

    ToolResolver tools(settings.appDir);
    MurvelServer::Options options;
    options.mdnsEnabled = settings.mdns;
    MurvelServer server(config, tools, settings.appDir, packagedAssetDir(QCoreApplication::applicationDirPath()), options);
    SignalWatcher signalWatcher;
    int exitCode = 0;
    // Deferred until exec runs, because QCoreApplication::exit called before the loop starts has
    // no effect.
    QTimer::singleShot(0, &app, [&] { runServer(server, signalWatcher, exitCode); });
    const int loopCode = app.exec();
    // A failure recorded by runServer wins over the loop's own code.
    return exitCode != 0 ? exitCode : loopCode;
}
