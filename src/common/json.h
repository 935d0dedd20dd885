#pragma once
// JSON in wire order: the formats fix key order, so we use nlohmann's ordered_json throughout.
#include "bad_request.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace murvel {

using Json = nlohmann::ordered_json;

inline QString qstr(const std::string &s) { return QString::fromStdString(s); }
inline std::string sstr(const QString &s) { return s.toStdString(); }

// Compact encoding as UTF-8 bytes. Invalid UTF-8 inside strings is replaced rather than thrown,
// because file contents travel in JSON replies.
inline QByteArray jsonBytes(const Json &value, int indent = -1)
{
    return QByteArray::fromStdString(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

// Parses bytes as JSON; nothing when the text is not JSON.
inline std::optional<Json> parseJson(const QByteArray &bytes)
{
    Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

// A string member of an object, or the fallback when absent, null or not an object. A member of
// another type throws BadRequest naming it, so a route answers 400 and changes nothing.
inline QString jsonString(const Json &obj, const char *key, const QString &fallback = {})
{
    if (!obj.is_object())
        return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw wrongMemberType(key, "a string");
    return qstr(it->get<std::string>());
}

} // namespace murvel
