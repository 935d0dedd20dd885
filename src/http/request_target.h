#pragma once
#include "request.h"

namespace murvel::http {

// Splits request.target into path (without its leading "/", percent-encoding kept) and query.
// Accepts origin-form ("/a?b") and absolute-form ("http://host/a?b"). False when unreadable.
bool applyRequestTarget(Request &request);

} // namespace murvel::http
