/*
 * Converts a JSON value to a QVariant by serialising it and parsing the text with Qt's JSON
 * classes.
 */
#include "app/shell/json_variant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace murvel::app {

QVariant jsonToVariant(const Json &value)
{
    // Wrapped in an array because QJsonDocument needs an object or array at the top level, so a
    // bare number or string would not parse.
    const Json wrapped = Json::array({value});
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(wrapped.dump()));
    return document.array().at(0).toVariant();
}

} // namespace murvel::app
