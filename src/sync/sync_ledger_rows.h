#pragma once
// Column helpers shared by the ledger's source files.
#include "common/json.h"

#include <SQLiteCpp/Statement.h>

#include <QString>

namespace murvel::sync {

// A "synced_to" column as an object: NULL reads as {}. Throws when the stored text is not a JSON
// object, naming the row so a damaged entry can be found.
Json decodeSyncedTo(SQLite::Statement &query, const char *column, qint64 rowId);

// A JSON value compactly encoded for a text column.
std::string jsonText(const Json &value);

} // namespace murvel::sync
