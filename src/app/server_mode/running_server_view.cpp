/*
 * Gives subclasses the controller's running server and a shared owner of it; both are null without
 * a controller.
 */
#include "app/server_mode/running_server_view.h"

namespace murvel::app {

void RunningServerView::setController(ServerController *controller)
{
    // Setting the same controller again emits nothing.
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged();
}

MurvelServer *RunningServerView::server() const
{
    return m_controller ? m_controller->server() : nullptr;
}

std::shared_ptr<ServerInstance> RunningServerView::keepServerAlive() const
{
    return m_controller ? m_controller->runningInstance() : nullptr;
}

} // namespace murvel::app
