/*
 * Reviews a held edit from the payload's "content" and "base_content" and the server copy in
 * `review`, merging the three. mergedEditOf turns a conflict-free review into a new saveDraft
 * action based on the server text that the review saw.
 */
#include "edit_review.h"

#include "api_client.h"
#include "three_way_merge.h"

namespace murvel::client {

EditReview reviewOf(const PendingAction &held)
{
    EditReview review;
    review.mine = jsonString(held.payload, "content");
    // A missing or non-object review means the draft is gone; the user's text then stands as the
    // merge, with zero conflicts.
    review.gone = !held.review || !held.review->is_object();
    if (review.gone) {
        review.merged = review.mine;
        return review;
    }
    review.server = jsonString(*held.review, "content");
    // Without the text it started from every line counts as changed on both sides: marked, not lost.
    const MergeResult merge = mergeThreeWays(jsonString(held.payload, "base_content"), review.mine, review.server);
    review.merged = markedMergeText(merge);
    review.conflicts = merge.conflicts;
    return review;
}

std::optional<PendingAction> mergedEditOf(const PendingAction &held)
{
    const EditReview review = reviewOf(held);
    if (review.gone || review.conflicts > 0)
        return std::nullopt;
    PendingAction edit;
    edit.type = QStringLiteral("saveDraft");
    edit.payload = Json{{"filename", sstr(jsonString(held.payload, "filename"))},
                        {"content", sstr(review.merged)},
                        {"base_hash", sstr(ApiClient::contentVersion(review.server))},
                        {"base_content", sstr(review.server)}};
    return edit;
}

} // namespace murvel::client
