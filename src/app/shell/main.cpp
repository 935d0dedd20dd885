// murvelbox: the desktop program (mode selection, the server control screens, the companion).
#include "app/server_mode/app_environment.h"
#include "app/shell/app_paths.h"
#include "app/shell/app_root.h"
#include "client/client_state.h"
#include "app/shell/client_startup.h"
#include "app/companion/companion.h"
#include "app/shell/desktop_setup.h"
#include "server/asset_location.h"
#include "server/murvel_server.h"
#include "app/server_mode/server_instance.h"
#include "stt/stt_worker_main.h"

#include <QCoro/QCoroTask>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <exception>
#include <memory>

Q_IMPORT_QML_PLUGIN(MurvelboxPlugin)

using namespace murvel;
using namespace murvel::app;

namespace {

struct Settings
{
    QString appDir;
    bool mdns = true;
    // Bench hooks: choose a mode without a click, quit after the first frame of the first page.
    QString mode;
    bool quitAfterFirstFrame = false;
};

Settings parseArguments(const QGuiApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Murvelbox desktop program."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption appDir(QStringLiteral("app-dir"),
                                    QStringLiteral("Folder of the configuration, models and tools (default: the program's folder when writable, else the user's application data folder)."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption noMdns(QStringLiteral("no-mdns"), QStringLiteral("Do not advertise the server on the local network."));
    QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("Choose \"server\" or \"client\" at once (benchmarks)."),
                            QStringLiteral("MODE"));
    mode.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption quitAfterFirstFrame(QStringLiteral("quit-after-first-frame"),
                                           QStringLiteral("Quit once the mode selection page is drawn (benchmarks)."));
    quitAfterFirstFrame.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({appDir, noMdns, mode, quitAfterFirstFrame});
    parser.process(app);
    Settings s;
    // An installed program keeps nothing beside itself, even where it could (root in /usr/local).
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString portableDir = isInstalledProgram(programDir) ? QString() : programDir;
    s.appDir = chooseAppDir(parser.value(appDir), portableDir,
                            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!parser.isSet(appDir) && !portableDir.isEmpty() && s.appDir != portableDir)
        std::fprintf(stderr, "murvelbox: the program's folder is read-only; app folder: %s\n",
                     qPrintable(s.appDir));
    s.mdns = !parser.isSet(noMdns);
    s.mode = parser.value(mode);
    s.quitAfterFirstFrame = parser.isSet(quitAfterFirstFrame);
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    // The server starts this program in this mode to run a speech library away from the window.
    if (argc > 1 && QByteArray(argv[1]) == kSttWorkerFlag) {
        QCoreApplication worker(argc, argv);
        return runSttWorker(worker.arguments().mid(2));
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QLatin1String(kAppName));
    QGuiApplication::setOrganizationName(QLatin1String(kAppName));
    QGuiApplication::setApplicationVersion(QLatin1String(kAppVersion));
    // Ties the windows to the installed desktop entry (its name and icon in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.murvelbox.Murvelbox"));
    const Settings settings = parseArguments(app);

    try {
        setResolvedPaths(_resolvePathsFromMainIsolate());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "murvelbox: cannot resolve the user's folders: %s\n", e.what());
        return 1;
    }
    AppEnvironment &environment = AppEnvironment::current();
    environment.appDir = settings.appDir;
    environment.assetDir = packagedAssetDir(QCoreApplication::applicationDirPath());
    environment.serverOptions.mdnsEnabled = settings.mdns;

    // Lives as long as the process: the companion's cache, settings and sync engine.
    client::ClientState clientState{client::ClientState::Options{}};
    installClientStartup(clientState);
    Companion::attach(&clientState);

    prepareDesktopLook();
    auto engine = std::make_unique<QQmlApplicationEngine>();
    AppRoot::setLaunchOptions(settings.mode, settings.quitAfterFirstFrame);
    loadMainWindow(*engine);
    if (engine->rootObjects().isEmpty())
        return 1;
    if (auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().first())) {
        window->show();
        window->requestActivate();
    }
    const int code = app.exec();
    // Closing the window leaves a running server stopping in the background; let it finish.
    engine.reset();
    QCoro::waitFor(ServerStops::instance().waitIdle());
    return code;
}
