/*
 * Moves data between SQLite statements and JSON. Rows come out as JSON objects keyed by column
 * name, and JSON scalars go in as positional bound parameters. selectRows, selectRow and execute
 * each prepare the SQL, bind an array of parameters through bindValue, then step or run it. The
 * last two functions read SQLite's extended error code from a caught exception.
 */
#include "sql_rows.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <stdexcept>

namespace murvel {

Json rowToMap(SQLite::Statement &query)
{
    Json row = Json::object();
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        Json &value = row[column.getName()];
        // TEXT and BLOB both fall to the default and come out as strings; two columns with one
        // name share one member, and the later value wins.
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

void insertRow(SQLite::Database &db, const char *table, const Json &row)
{
    std::string columns, marks;
    for (const auto &[key, value] : row.items()) {
        // Table and column names are written into the SQL text; only the values are bound. Both
        // loops walk the same ordered object, so the nth ? gets the nth member:
        // {"id":1,"name":"x"} gives INSERT INTO t (id, name) VALUES (?, ?).
        columns += (columns.empty() ? "" : ", ") + key;
        marks += marks.empty() ? "?" : ", ?";
    }
    SQLite::Statement insert(db, "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + marks + ")");
    int index = 1;
    for (const auto &[key, value] : row.items())
        bindValue(insert, index++, value);
    insert.exec();
}

void bindValue(SQLite::Statement &query, int index, const Json &value)
{
    // Booleans are stored as 0 or 1; arrays and objects throw because one column cannot hold them.
    if (value.is_null())
        query.bind(index);
    else if (value.is_boolean())
        query.bind(index, value.get<bool>() ? 1 : 0);
    else if (value.is_number_integer())
        query.bind(index, value.get<int64_t>());
    else if (value.is_number_float())
        query.bind(index, value.get<double>());
    else if (value.is_string())
        query.bind(index, value.get<std::string>());
    else
        throw std::invalid_argument("Cannot store a JSON " + std::string(value.type_name())
                                    + " in one SQL column");
}

void bindValues(SQLite::Statement &query, const Json &values)
{
    // SQLite numbers parameters from 1.
    int index = 1;
    for (const Json &value : values)
        bindValue(query, index++, value);
}

Json selectRows(SQLite::Database &db, const std::string &sql, const Json &params)
{
    SQLite::Statement query(db, sql);
    bindValues(query, params);
    return allRows(query);
}

std::optional<Json> selectRow(SQLite::Database &db, const std::string &sql, const Json &params)
{
    SQLite::Statement query(db, sql);
    bindValues(query, params);
    return firstRow(query);
}

int execute(SQLite::Database &db, const std::string &sql, const Json &params)
{
    SQLite::Statement statement(db, sql);
    bindValues(statement, params);
    // Returns what SQLiteCpp's exec reports, the number of rows changed.
    return statement.exec();
}

void bindText(SQLite::Statement &query, int index, const QString &value)
{
    query.bind(index, value.toStdString());
}

void bindText(SQLite::Statement &query, int index, const std::optional<QString> &value)
{
    if (value)
        bindText(query, index, *value);
    else
        query.bind(index);
}

namespace {
int extendedCode(const std::exception &error)
{
    const auto *sqlError = dynamic_cast<const SQLite::Exception *>(&error);
    // Any exception that is not a SQLite::Exception gives 0, so both predicates below answer false
    // for it.
    return sqlError ? sqlError->getExtendedErrorCode() : 0;
}
} // namespace

bool isUniqueViolation(const std::exception &error)
{
    const int code = extendedCode(error);
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool isForeignKeyViolation(const std::exception &error)
{
    return extendedCode(error) == SQLITE_CONSTRAINT_FOREIGNKEY;
}

} // namespace murvel
