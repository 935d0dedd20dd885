#pragma once

namespace murvel {

// Tells the service manager that started the server (systemd, through $NOTIFY_SOCKET) that it
// answers requests, and later that it is stopping; does nothing when no manager asked for it.
void notifyServiceReady();
void notifyServiceStopping();

} // namespace murvel
