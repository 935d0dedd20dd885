#pragma once
#include "common/json.h"
#include "request.h"

#include <QCoro/QCoroTask>

namespace murvel::http {

// The request body as a JSON object; anything else throws BadRequest (a 400 reply).
QCoro::Task<Json> readJsonObjectBody(Request &request);

} // namespace murvel::http
