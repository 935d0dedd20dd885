#pragma once
#include "common/json.h"

#include <QString>

namespace murvel {

// The text with every "**Status:**" line reading "**Status:** Approved".
QString approvedText(const QString &text);

// The text with each scorecard criterion present in `body` (keys "ease", "profitability",
// "personal_want", "viral", "utility"; null counts as absent) set to the value's text form.
// Criterion lines missing from the text are not added.
QString scoredText(const QString &text, const Json &body);

// Rewrites a draft file with scoredText. Throws std::runtime_error when it cannot be read or written.
void _updateScorecard(const QString &file, const Json &body);

} // namespace murvel
