#pragma once
#include "client/data_holder.h"

#include <memory>

namespace murvel::app {

// The companion's shared values that screens hold while they show.
enum class HeldData { stats, drafts, jobs };

// The holder of that value (the one already held, else a fresh one); null without client state.
std::shared_ptr<client::DataHolder> holdData(HeldData which);
// Recomputes the value when a screen holds it; nothing to do otherwise, the next holder fetches.
void refreshIfHeld(HeldData which);

} // namespace murvel::app
