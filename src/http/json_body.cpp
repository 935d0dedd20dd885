#include "json_body.h"

#include <stdexcept>

namespace murvel::http {

QCoro::Task<Json> readJsonObjectBody(Request &request)
{
    const QByteArray body = co_await request.readBody();
    auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        throw std::invalid_argument("The request body is not a JSON object");
    co_return std::move(*parsed);
}

} // namespace murvel::http
