#pragma once
#include "app/server_mode/server_instance.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>

namespace murvel::app {

// The logic behind the server control screen: builds the configuration and the server, starts and
// stops it with its progress texts, issues pairing PINs and composes the dashboard address. The
// screen only draws these properties and calls these operations.
class ServerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(QString localIp READ localIp NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString token READ token NOTIFY changed)
    Q_PROPERTY(QString tokenPreview READ tokenPreview NOTIFY changed)
    Q_PROPERTY(QVariantMap tools READ tools NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(bool hasDeviceName READ hasDeviceName NOTIFY changed)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY changed)
    Q_PROPERTY(QString logsDir READ logsDir NOTIFY changed)
    Q_PROPERTY(QString webAppUrl READ webAppUrl NOTIFY changed)
    Q_PROPERTY(QString dashboardUrl READ dashboardUrl NOTIFY changed)
    Q_PROPERTY(QString pairingPin READ pairingPin NOTIFY pairingChanged)
    Q_PROPERTY(QString pairingUrl READ pairingUrl NOTIFY pairingChanged)
    Q_PROPERTY(QQuickItem *screenItem READ screenItem WRITE setScreenItem NOTIFY screenItemChanged)
public:
    explicit ServerController(QObject *parent = nullptr);
    // Leaving the screen stops the server without waiting; the stop runs on in ServerStops.
    ~ServerController() override;

    bool running() const { return m_running; }
    bool starting() const { return m_starting; }
    QString status() const { return m_status; }
    QString statusDetail() const { return m_statusDetail; }
    QString localIp() const { return m_localIp; }
    int port() const { return m_port; }
    QString token() const { return m_token; }
    QString tokenPreview() const;
    QVariantMap tools() const { return m_tools; }
    QString error() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    QString deviceName() const { return m_deviceName.value_or(QString()); }
    bool hasDeviceName() const { return m_deviceName.has_value(); }
    int peerCount() const { return m_peerCount; }
    QString logsDir() const { return m_logsDir; }
    QString webAppUrl() const;
    QString dashboardUrl() const;
    QString pairingPin() const { return m_pairingPin; }
    QString pairingUrl() const { return m_pairingUrl; }
    QQuickItem *screenItem() const { return m_screenItem; }
    void setScreenItem(QQuickItem *item);

    // The running server's object (tool and model managers work on it), or null.
    MurvelServer *server() const;
    // The same with ownership, for work that must keep the server object alive while it runs.
    std::shared_ptr<ServerInstance> runningInstance() const { return m_running ? m_instance : nullptr; }

    QCoro::Task<void> startServer();
    QCoro::Task<void> stopServer();
    Q_INVOKABLE void _startServer() { startServer(); }
    Q_INVOKABLE void _stopServer() { stopServer(); }
    // Issues a PIN and fills pairingPin and pairingUrl; false when the server has no pairing.
    Q_INVOKABLE bool _showPairingPin();
    // The dialog's Cancel: the current PIN stops being valid.
    Q_INVOKABLE void cancelPairingPin();
    // Back to mode selection: the server stops in the background.
    Q_INVOKABLE void leave();

signals:
    void changed();
    void pairingChanged();
    void screenItemChanged();

private:
    void _setStatusDetail(const QString &text);
    void forgetServer();

    bool m_running = false;
    bool m_starting = false;
    QString m_status = QStringLiteral("Stopped");
    QString m_statusDetail;
    QString m_localIp = QStringLiteral("...");
    int m_port = 8004;
    QString m_token;
    QVariantMap m_tools;
    std::optional<QString> m_error;
    std::optional<QString> m_deviceName;
    int m_peerCount = 0;
    QString m_logsDir;
    QString m_pairingPin;
    QString m_pairingUrl;
    QPointer<QQuickItem> m_screenItem;
    std::shared_ptr<ServerInstance> m_instance;
};

} // namespace murvel::app
