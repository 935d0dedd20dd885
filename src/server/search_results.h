#pragma once
// The reading side of the search index: one page of ranked hits for a prepared query.
#include "common/json.h"
#include "search_documents.h"

#include <SQLiteCpp/Database.h>

#include <QString>

#include <optional>
#include <utility>

namespace murvel {

struct SearchPage
{
    qint64 total = 0;
    Json results = Json::array();
};

// `ftsQuery` comes from buildSearchQuery. Hits are ranked by relevance, a title hit above a body
// hit. Throws BadRequest when the full-text engine refuses the query.
SearchPage runSearchQuery(SQLite::Database &db, const SearchFolders &folders, const QString &ftsQuery,
                          std::optional<SearchKind> kind, int limit, int offset);

// The snippet's marked text without its marks, and the [offset, length] pairs (UTF-16 units)
// of the marked words. The marks are the control characters U+0002 (open) and U+0003 (close).
std::pair<QString, Json> unmarkSnippet(const QString &marked);

} // namespace murvel
