#pragma once
#include "common/json.h"

#include <SQLiteCpp/Statement.h>

#include <QString>
#include <optional>
#include <string>

namespace murvel {

// The current row as an object of column name to value, in the query's column order.
Json rowToMap(SQLite::Statement &query);

// Every remaining row.
Json allRows(SQLite::Statement &query);

// The first row, or nothing.
std::optional<Json> firstRow(SQLite::Statement &query);

// INSERT INTO `table` (the row's keys) VALUES (?, ...), binding each value with bindValue.
// The keys are this program's own column names, never request data.
void insertRow(SQLite::Database &db, const char *table, const Json &row);

// Binds a JSON scalar: null, a boolean (as 0/1), an integer, a float or text. Throws
// std::invalid_argument for an object or array.
void bindValue(SQLite::Statement &query, int index, const Json &value);
// Binds the elements of a JSON array to ?1, ?2, ...
void bindValues(SQLite::Statement &query, const Json &values);

// Runs `sql` with the given parameters (a JSON array).
Json selectRows(SQLite::Database &db, const std::string &sql, const Json &params = Json::array());
std::optional<Json> selectRow(SQLite::Database &db, const std::string &sql,
                              const Json &params = Json::array());
// Returns the number of rows changed.
int execute(SQLite::Database &db, const std::string &sql, const Json &params = Json::array());

void bindText(SQLite::Statement &query, int index, const QString &value);
// NULL when absent.
void bindText(SQLite::Statement &query, int index, const std::optional<QString> &value);

// Text, or null when absent.
inline Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(sstr(*value)) : Json(nullptr);
}

// True for a failed UNIQUE or PRIMARY KEY constraint.
bool isUniqueViolation(const std::exception &error);
// True for a failed FOREIGN KEY constraint.
bool isForeignKeyViolation(const std::exception &error);

} // namespace murvel
