/*
 * Bridges SQLite statements and JSON. Rows become objects keyed by column name, JSON objects
 * become INSERT statements, optional text is bound as NULL, and constraint failures are classified
 * from SQLite exceptions. rowToMap reads only the current row, so the statement must already have
 * been stepped; allRows and firstRow do that stepping for callers.
 */
#include "sql_rows.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace murvel::users {

// Integer, float and null columns keep their type, and everything else is read as a string. If two
// result columns share a name, the later one overwrites the earlier under the same key.
Json rowToMap(SQLite::Statement &query)
{
    Json row = Json::object();
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        Json &value = row[column.getName()];
        switch (column.getType()) {
        case SQLITE_INTEGER:
            value = column.getInt64();
            break;
        case SQLITE_FLOAT:
            value = column.getDouble();
            break;
        case SQLITE_NULL:
            value = nullptr;
            break;
        default:
            value = column.getString();
            break;
        }
    }
    return row;
}

Json allRows(SQLite::Statement &query)
{
    Json rows = Json::array();
    while (query.executeStep())
        rows.push_back(rowToMap(query));
    return rows;
}

std::optional<Json> firstRow(SQLite::Statement &query)
{
    if (!query.executeStep())
        return std::nullopt;
    return rowToMap(query);
}

// Table and column names go into the SQL text unquoted, and only the values are bound. Both loops
// walk row.items() in the same order, so placeholder N always receives the Nth member. Values must
// be null, integer or string, because any other type goes to get<std::string>.
void insertRow(SQLite::Database &db, const char *table, const Json &row)
{
    std::string columns, marks;
    for (const auto &[key, value] : row.items()) {
        columns += (columns.empty() ? "" : ", ") + key;
        marks += marks.empty() ? "?" : ", ?";
    }
    SQLite::Statement insert(db, "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + marks + ")");
    int index = 1;
    for (const auto &[key, value] : row.items()) {
        if (value.is_null())
            insert.bind(index++);
        else if (value.is_number_integer())
            insert.bind(index++, value.get<int64_t>());
        else
            insert.bind(index++, value.get<std::string>());
    }
    insert.exec();
}

void bindText(SQLite::Statement &query, int index, const QString &value)
{
    query.bind(index, value.toStdString());
}

// nullopt binds SQL NULL; a present string, even an empty one, binds as text.
void bindText(SQLite::Statement &query, int index, const std::optional<QString> &value)
{
    if (value)
        bindText(query, index, *value);
    else
        query.bind(index);
}

namespace {
// Exceptions that did not come from SQLiteCpp give 0, which matches none of the constraint codes
// below.
int extendedCode(const std::exception &error)
{
    const auto *sqlError = dynamic_cast<const SQLite::Exception *>(&error);
    return sqlError ? sqlError->getExtendedErrorCode() : 0;
}
} // namespace

// A duplicate primary key counts as a unique violation too, so callers can report both the same
// way.
bool isUniqueViolation(const std::exception &error)
{
    const int code = extendedCode(error);
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool isForeignKeyViolation(const std::exception &error)
{
    return extendedCode(error) == SQLITE_CONSTRAINT_FOREIGNKEY;
}

} // namespace murvel::users
