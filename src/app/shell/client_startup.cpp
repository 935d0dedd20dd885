/*
 * Plugs the client state's initialisation into AppRoot as its start-up step. A non-empty error
 * string is turned into an exception, which AppRoot shows as initError.
 */
#include "app/shell/client_startup.h"

#include "app/shell/app_root.h"
#include "client/client_state.h"

#include <stdexcept>

namespace murvel::app {
namespace {

QCoro::Task<void> startClient(client::ClientState *state, ResolvedPaths paths)
{
    const QString error = co_await state->_init(paths.documentsDir);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

} // namespace

void installClientStartup(client::ClientState &state)
{
    // The step keeps a raw pointer, so the ClientState must outlive every run of the step.
    client::ClientState *target = &state;
    AppRoot::setStartupStep([target](ResolvedPaths paths) { return startClient(target, std::move(paths)); });
}

} // namespace murvel::app
