/*
 * Keeps one weak reference per kind of shared value, so a refresh reaches a holder only while a
 * screen keeps it alive. holdData takes the holder from the client state and records it, and
 * refreshIfHeld locks that record.
 */
#include "app/companion/held_data.h"

#include "client/client_state.h"
#include "app/companion/companion.h"

#include <array>

namespace murvel::app {
namespace {

std::weak_ptr<client::DataHolder> &slot(HeldData which)
{
    // Indexed by the enum's value, so the three slots follow the order stats, drafts, jobs.
    static std::array<std::weak_ptr<client::DataHolder>, 3> held;
    return held.at(static_cast<size_t>(which));
}

} // namespace

std::shared_ptr<client::DataHolder> holdData(HeldData which)
{
    client::ClientState *state = Companion::state();
    if (!state)
        return {};
    std::shared_ptr<client::DataHolder> holder = which == HeldData::stats    ? state->stats()
                                                 : which == HeldData::drafts ? state->drafts()
                                                                             : state->jobs();
    slot(which) = holder;
    return holder;
}

void refreshIfHeld(HeldData which)
{
    if (std::shared_ptr<client::DataHolder> holder = slot(which).lock())
        holder->invalidate();
}

} // namespace murvel::app
