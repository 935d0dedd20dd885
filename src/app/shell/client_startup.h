#pragma once

namespace murvel::client {
class ClientState;
}

namespace murvel::app {

// The companion's start-up (local cache, settings, connection monitor, sync engine) runs as the
// root's start-up step, whatever mode the user then chooses; its error shows on the mode page.
void installClientStartup(client::ClientState &state);

} // namespace murvel::app
