/*
 * Converts a queued action to and from its stored JSON map. toMap always writes the five base
 * fields. fromMap reads each field only when it is present and not null, throws on a wrong JSON
 * type, and otherwise keeps the struct's defaults.
 */
#include "pending_action.h"

#include <stdexcept>

namespace murvel::client {
namespace {
const Json *field(const Json &map, const char *name)
{
    const auto it = map.find(name);
    // A null value counts as a missing key, so entries lacking a field keep the default.
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void wrongType(const char *name)
{
    throw std::runtime_error(std::string("Pending action field '") + name + "' has the wrong type");
}
} // namespace

Json PendingAction::toMap() const
{
    Json map = Json::object();
    map["type"] = sstr(type);
    // A non-object payload is stored as an empty object, so fromMap reads it back without
    // throwing.
    map["payload"] = payload.is_object() ? payload : Json::object();
    map["created_at"] = sstr(createdAt.toString(Qt::ISODateWithMs));
    map["fail_count"] = failCount;
    // No error is written as JSON null, which field() later treats as absent.
    map["last_error"] = lastError ? Json(sstr(*lastError)) : Json(nullptr);
    if (requestId)
        map["request_id"] = sstr(*requestId);
    if (review)
        map["review"] = Json{{"current", *review}};
    return map;
}

PendingAction PendingAction::fromMap(const Json &map, const QString &key)
{
    if (!map.is_object())
        throw std::runtime_error("Pending action is not a JSON object");
    PendingAction action;
    action.key = key;

    const Json *type = field(map, "type");
    if (type && !type->is_string())
        wrongType("type");
    // A missing type reads as "unknown" instead of failing.
    action.type = type ? qstr(type->get<std::string>()) : QStringLiteral("unknown");

    if (const Json *payload = field(map, "payload")) {
        if (!payload->is_object())
            wrongType("payload");
        action.payload = *payload;
    }

    if (const Json *created = field(map, "created_at")) {
        if (!created->is_string())
            wrongType("created_at");
        const QDateTime parsed = QDateTime::fromString(qstr(created->get<std::string>()), Qt::ISODateWithMs);
        // An unparsable timestamp keeps the default, the time the action was built, instead of
        // throwing.
        if (parsed.isValid())
            action.createdAt = parsed;
    }

    if (const Json *count = field(map, "fail_count")) {
        if (!count->is_number_integer())
            wrongType("fail_count");
        action.failCount = count->get<int>();
    }

    if (const Json *error = field(map, "last_error")) {
        if (!error->is_string())
            wrongType("last_error");
        action.lastError = qstr(error->get<std::string>());
    }

    if (const Json *id = field(map, "request_id")) {
        if (!id->is_string())
            wrongType("request_id");
        action.requestId = qstr(id->get<std::string>());
    }

    // Present (even with a null "current") marks an edit waiting for the user.
    const auto review = map.find("review");
    if (review != map.end() && !review->is_null()) {
        if (!review->is_object())
            wrongType("review");
        const auto current = review->find("current");
        // A review object without "current" also reads back as a set review holding null.
        action.review = current == review->end() ? Json() : *current;
    }
    return action;
}

QString PendingAction::toString() const
{
    return QStringLiteral("PendingAction(") + type + QStringLiteral(", ") + createdAt.toString(Qt::ISODateWithMs)
           + QLatin1Char(')');
}

} // namespace murvel::client
