#pragma once
#include "app/server_mode/server_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace murvel::app {

// A screen's state that works on the server its control screen runs (tool and model managers).
class RunningServerView : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(ServerController *controller READ controller WRITE setController NOTIFY controllerChanged)
public:
    using QObject::QObject;

    ServerController *controller() const { return m_controller; }
    void setController(ServerController *controller);

signals:
    void controllerChanged();

protected:
    // The running server, or null.
    MurvelServer *server() const;
    // Held by work that must keep the server object alive while it runs, even if it stops.
    std::shared_ptr<ServerInstance> keepServerAlive() const;

private:
    QPointer<ServerController> m_controller;
};

} // namespace murvel::app
