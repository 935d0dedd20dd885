#pragma once
#include "pending_action.h"

#include <optional>

namespace murvel::client {

// A queued edit held for review, as the user sees it: their text, the server's, and the merge of
// the two against the text the edit started from.
struct EditReview
{
    QString mine;
    QString server;      // empty when the draft is gone
    QString merged;      // places changed on both sides marked with both versions
    int conflicts = 0;
    bool gone = false;
};

EditReview reviewOf(const PendingAction &held);

// The queued edit that saves the merge on top of the server's version the review saw; none when
// places changed on both sides still wait for the user's choice or the draft is gone.
std::optional<PendingAction> mergedEditOf(const PendingAction &held);

} // namespace murvel::client
