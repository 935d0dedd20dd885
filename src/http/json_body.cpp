/*
 * Reads the whole body under readBody's default limit and accepts only a JSON object, so arrays,
 * scalars or unparsable text all become BadRequest.
 */
#include "json_body.h"

#include "common/bad_request.h"

namespace murvel::http {

QCoro::Task<Json> readJsonObjectBody(Request &request)
{
    const QByteArray body = co_await request.readBody();
    auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        throw BadRequest(QStringLiteral("The request body must be a JSON object"));
    co_return std::move(*parsed);
}

} // namespace murvel::http
