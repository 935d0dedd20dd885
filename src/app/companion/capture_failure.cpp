#include "app/companion/capture_failure.h"

#include "client/api_errors.h"
#include "common/json.h"

namespace murvel::app {
namespace {

// The server's {"error": message} when the body carries one, else the whole failure text.
QString refusalText(const client::ApiException &refusal)
{
    const std::optional<Json> body = parseJson(refusal.body().toUtf8());
    if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string())
        return qstr((*body)["error"].get<std::string>());
    return client::errorText(refusal);
}

} // namespace

CaptureFailure classifyCaptureFailure(const std::exception &error)
{
    if (dynamic_cast<const client::NetworkError *>(&error))
        return {true, {}};
    if (const auto *refusal = dynamic_cast<const client::ApiException *>(&error)) {
        if (refusal->statusCode() >= 500)
            return {true, {}};
        return {false, refusalText(*refusal)};
    }
    // A 401, an unreadable reply or anything else: the server answered, so show it.
    return {false, client::errorText(error)};
}

} // namespace murvel::app
