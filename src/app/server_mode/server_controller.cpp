/*
 * Drives one server instance through start and stop for the control screen and mirrors its state
 * in properties. startServer builds the configuration, tool resolver and instance, waits for
 * ServerStops to finish earlier stops, and then starts the instance. It copies the address, port,
 * token, tool check and sync details; any exception ends in the Error status and a log entry. The
 * instance is shared with ServerStops, which stops it in the background on leave or destruction.
 * After each await, the start checks that the controller exists and that m_instance is still its
 * own instance.
 */
#include "app/server_mode/server_controller.h"

#include "app/server_mode/app_environment.h"
#include "app/server_mode/dev_log.h"
#include "app/shell/json_variant.h"
#include "sync/pairing_service.h"
#include "sync/sync_ledger.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <typeinfo>

namespace murvel::app {
namespace {

void logTools(const Json &tools)
{
    for (const QString &name : ToolResolver::toolNames()) {
        // Each tool has a boolean under its name and a source under "<name>_source"; an absent key
        // counts as missing.
        const bool ok = tools.value(sstr(name), false);
        const std::string source = tools.value(sstr(name + QStringLiteral("_source")), std::string());
        DevLog::instance().info(QStringLiteral("Tool ") + name + QStringLiteral(": ") + (ok ? "OK" : "MISSING")
                                + QStringLiteral(" (") + (source.empty() ? QStringLiteral("missing") : qstr(source))
                                + QLatin1Char(')'));
    }
}

} // namespace

ServerController::ServerController(QObject *parent) : QObject(parent) {}

ServerController::~ServerController()
{
    forgetServer();
}

void ServerController::forgetServer()
{
    // ServerStops holds a shared owner until the stop ends; the controller does not wait for it.
    if (m_instance)
        ServerStops::instance().stopInBackground(std::move(m_instance));
    m_instance.reset();
}

QString ServerController::tokenPreview() const
{
    // The first eight characters plus "..."; before any start the token is empty and this shows
    // just "...".
    return m_token.left(8) + QStringLiteral("...");
}

QString ServerController::webAppUrl() const
{
    return QStringLiteral("http://") + m_localIp + QLatin1Char(':') + QString::number(m_port);
}

QString ServerController::dashboardUrl() const
{
    QUrl url(webAppUrl());
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("token"), m_token);
    url.setQuery(query);
    // Fully encoded, so a token with reserved characters survives in the query.
    return url.toString(QUrl::FullyEncoded);
}

void ServerController::setScreenItem(QQuickItem *item)
{
    if (m_screenItem == item)
        return;
    m_screenItem = item;
    emit screenItemChanged();
}

MurvelServer *ServerController::server() const
{
    // After a failed start m_instance is still set but m_running is false, so no server is handed
    // out.
    return m_instance && m_running ? &m_instance->server() : nullptr;
}

void ServerController::_setStatusDetail(const QString &text)
{
    m_statusDetail = text;
    emit changed();
}

QCoro::Task<void> ServerController::startServer()
{
    // One start at a time: a second would build a second set of services beside the first.
    if (m_starting || m_running)
        co_return;
    QPointer<ServerController> self(this);
    m_starting = true;
    m_status = QStringLiteral("Starting...");
    m_statusDetail = QStringLiteral("Preparing directories...");
    m_error.reset();
    emit changed();
    // A zero-length sleep returns to the event loop so the screen can draw "Starting..." before
    // the synchronous steps run.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;

    // The last failed start's services (started before its listener failed) stop first.
    forgetServer();
    DevLog &log = DevLog::instance();
    // A copy, so a change to the environment during the awaits does not mix into this start.
    const AppEnvironment environment = AppEnvironment::current();
    std::shared_ptr<ServerInstance> instance;
    try {
        if (!QDir().mkpath(environment.appDir))
            throw std::runtime_error(("Cannot create the app directory " + environment.appDir).toStdString());
        // Set before the config loads, so the logs folder is known even if the start then fails.
        m_logsDir = QDir(environment.appDir).filePath(QStringLiteral("logs"));
        log.info(QStringLiteral("App directory: ") + environment.appDir);
        log.info(QStringLiteral("Bundle directory: ") + environment.assetDir);

        _setStatusDetail(QStringLiteral("Loading config..."));
        auto config = std::make_unique<AppConfig>(environment.appDir);
        config->load();
        log.info(QStringLiteral("Config loaded (port: ") + QString::number(config->port()) + QLatin1Char(')'));

        _setStatusDetail(QStringLiteral("Resolving tools..."));
        auto tools = std::make_unique<ToolResolver>(environment.appDir);
        instance = std::make_shared<ServerInstance>(std::move(config), std::move(tools), environment.appDir,
                                                    environment.assetDir, environment.serverOptions);
        // Stored before any await, so leave or the destructor can stop an instance that is still
        // starting.
        m_instance = instance;

        _setStatusDetail(QStringLiteral("Starting server..."));
        // A server leaving this screen a moment ago may still hold the port.
        co_await ServerStops::instance().waitIdle();
        // A different or cleared m_instance means leave ran meanwhile, and this start is
        // abandoned.
        if (!self || m_instance != instance)
            co_return;
        // Progress texts from the server reach statusDetail only while the controller exists.
        MurvelServer::ReportFn report = [self](const QString &text) {
            if (self)
                self->_setStatusDetail(text);
        };
        co_await instance->start(report);
        // Left (Back) while starting: the instance is already stopping in the background.
        if (!self || m_instance != instance)
            co_return;

        MurvelServer &server = instance->server();
        const QString ip = server.localIp();
        const Json toolCheck = instance->tools().checkAllTools();
        logTools(toolCheck);
        // A listening port of 0 falls back to the default 8004.
        const int port = server.listeningPort() ? server.listeningPort() : 8004;
        log.info(QStringLiteral("Server started on ") + ip + QLatin1Char(':') + QString::number(port));
        std::optional<QString> deviceName;
        int peers = 0;
        // Without a sync ledger, hasDeviceName stays false and the peer count is 0.
        if (sync::SyncLedger *ledger = server.syncLedger()) {
            deviceName = ledger->deviceName();
            peers = int(ledger->getPeers().size());
            log.info(QStringLiteral("Sync device: ") + ledger->deviceName() + QStringLiteral(" (") + ledger->deviceId()
                     + QLatin1Char(')'));
            log.info(QStringLiteral("Sync peers: ") + QString::number(peers));
        }
        // All results are set together and announced with a single changed.
        m_running = true;
        m_starting = false;
        m_status = QStringLiteral("Running");
        m_statusDetail.clear();
        m_localIp = ip;
        m_port = port;
        m_token = instance->config().authToken();
        m_tools = jsonToVariant(toolCheck).toMap();
        m_deviceName = deviceName;
        m_peerCount = peers;
        emit changed();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        log.error(QStringLiteral("Server start failed: ") + text);
        // C++ keeps no stack with an exception; its type is the closest hint.
        log.error(QStringLiteral("Stack trace: ") + QString::fromLatin1(typeid(e).name()));
        // If the controller is gone, only the log records the failure; the instance stays in
        // m_instance until forgetServer stops it.
        if (self) {
            m_starting = false;
            m_status = QStringLiteral("Error");
            m_statusDetail.clear();
            m_error = text;
            emit changed();
        }
    }
}

QCoro::Task<void> ServerController::stopServer()
{
    // A stop during a start is ignored; leave is the way out of a start.
    if (m_starting)
        co_return;
    QPointer<ServerController> self(this);
    // m_running stays true until the stop ends, so a start asked for meanwhile is refused.
    std::shared_ptr<ServerInstance> instance = std::move(m_instance);
    m_instance.reset();
    if (instance)
        co_await ServerStops::instance().stop(instance);
    if (!self)
        co_return;
    m_running = false;
    m_status = QStringLiteral("Stopped");
    emit changed();
}

bool ServerController::_showPairingPin()
{
    MurvelServer *running = server();
    // False without a running server or when it offers no pairing service.
    if (!running || !running->pairingService())
        return false;
    m_pairingPin = running->pairingService()->generatePin();
    DevLog::instance().info(QStringLiteral("Pairing PIN generated"));
    // The pairing address carries the server's IP, port and the new PIN as a query.
    m_pairingUrl = QStringLiteral("murvelbox://") + m_localIp + QLatin1Char(':') + QString::number(m_port)
                   + QStringLiteral("?pin=") + m_pairingPin;
    emit pairingChanged();
    return true;
}

void ServerController::cancelPairingPin()
{
    // The PIN fields are cleared even when no server is running to revoke the PIN.
    if (MurvelServer *running = server(); running && running->pairingService())
        running->pairingService()->revokePin();
    m_pairingPin.clear();
    m_pairingUrl.clear();
    emit pairingChanged();
}

void ServerController::leave()
{
    // Does not wait for the stop; a start in progress sees m_instance changed on its next resume
    // and returns.
    forgetServer();
    m_running = false;
    m_starting = false;
    m_status = QStringLiteral("Stopped");
    emit changed();
}

} // namespace murvel::app
