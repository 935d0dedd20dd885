// murvelbox-server: the server without a window, for machines with no display.
#include "common/console.h"
#include "server/app_config.h"
#include "server/local_ip.h"
#include "server/murvel_server.h"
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
#include <exception>

using namespace murvel;

namespace {

// The user's data folder ($XDG_DATA_HOME/murvelbox, else ~/.local/share/murvelbox): outside any
// source or build tree, so cleaning one never takes the ideas with it.
QString defaultAppDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/murvelbox");
}

struct Settings
{
    QString appDir;
    bool mdns = true;
    bool printDashboardUrl = false;
};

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
    parser.addOptions({appDir, noMdns, printUrl});
    parser.process(app);
    Settings s;
    s.appDir = QDir(parser.isSet(appDir) ? parser.value(appDir) : defaultAppDir()).absolutePath();
    s.mdns = !parser.isSet(noMdns);
    s.printDashboardUrl = parser.isSet(printUrl);
    return s;
}

void fail(const QString &message)
{
    std::fprintf(stderr, "murvelbox-server: %s\n", message.toLocal8Bit().constData());
}

QCoro::Task<void> runServer(MurvelServer &server, SignalWatcher &stopSignals, int &exitCode)
{
    try {
        co_await server.start();
    } catch (const std::exception &e) {
        fail(QStringLiteral("cannot start: %1").arg(QString::fromUtf8(e.what())));
        exitCode = 1;
        QCoreApplication::exit(exitCode);
        co_return;
    }
    co_await qCoro(&stopSignals, &SignalWatcher::stopRequested);
    co_await server.stop();
    QCoreApplication::exit(exitCode);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The server starts itself in this mode to run a speech library away from its own process.
    if (argc > 1 && QByteArray(argv[1]) == kSttWorkerFlag)
        return runSttWorker(app.arguments().mid(2));
    QCoreApplication::setApplicationName(QStringLiteral("murvelbox-server"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    const Settings settings = parseArguments(app);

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

    if (settings.printDashboardUrl) {
        std::printf("http://%s:%d/?token=%s\n", urlHost(shownHost(config.bind())).toUtf8().constData(), config.port(),
                    config.authToken().toUtf8().constData());
        return 0;
    }

    ToolResolver tools(settings.appDir);
    MurvelServer::Options options;
    options.mdnsEnabled = settings.mdns;
    MurvelServer server(config, tools, settings.appDir, QCoreApplication::applicationDirPath(), options);
    SignalWatcher signalWatcher;
    int exitCode = 0;
    QTimer::singleShot(0, &app, [&] { runServer(server, signalWatcher, exitCode); });
    const int loopCode = app.exec();
    return exitCode != 0 ? exitCode : loopCode;
}
