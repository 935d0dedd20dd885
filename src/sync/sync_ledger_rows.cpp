/*
 * Reads a synced_to column as a JSON object, where NULL becomes an empty object and any other
 * non-object text throws with the row id. It also encodes JSON compactly for text columns.
 */
#include "sync_ledger_rows.h"

#include <SQLiteCpp/Column.h>

#include <stdexcept>

namespace murvel::sync {

Json decodeSyncedTo(SQLite::Statement &query, const char *column, qint64 rowId)
{
    const SQLite::Column value = query.getColumn(column);
    if (value.isNull())
        return Json::object();
    const std::optional<Json> decoded = parseJson(QByteArray::fromStdString(value.getString()));
    if (!decoded || !decoded->is_object())
        throw std::runtime_error("synced_to of row " + std::to_string(rowId) + " is not a JSON object");
    return *decoded;
}

std::string jsonText(const Json &value)
{
    return jsonBytes(value).toStdString();
}

} // namespace murvel::sync
