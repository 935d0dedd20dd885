#include "search_results.h"

#include "common/bad_request.h"
#include "search_fts.h"
#include "search_moment.h"
#include "search_store.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace murvel {
namespace {

const QChar kOpen(0x02);
const QChar kClose(0x03);

// Ten times as much weight for the title column as for the body. Given as the table's rank, the
// full-text engine sorts by it itself and hands over only the page's rows.
const char *const kRank = " AND rank MATCH 'bm25(10.0, 1.0)'";

QString columnText(SQLite::Statement &query, int column)
{
    return QString::fromStdString(query.getColumn(column).getString());
}

Json textOrNull(SQLite::Statement &query, int column)
{
    if (query.getColumn(column).isNull())
        return nullptr;
    return query.getColumn(column).getString();
}

// A transcript or summary belongs to the draft of its idea while that draft exists.
struct DraftOfIdea
{
    Json filename = nullptr;
    std::optional<QString> title;
};

DraftOfIdea draftOfIdea(SQLite::Database &db, const SearchFolders &folders, const QString &idea)
{
    DraftOfIdea draft;
    const QString path = QDir(folders.draftsDir).filePath(idea + QStringLiteral(".md"));
    if (!QFileInfo(path).isFile())
        return draft;
    draft.filename = sstr(idea + QStringLiteral(".md"));
    SQLite::Statement label(db, "SELECT label FROM sources WHERE path = ?1");
    label.bind(1, path.toStdString());
    if (label.executeStep())
        draft.title = columnText(label, 0);
    return draft;
}

std::string whereClause(bool withKind)
{
    return withKind ? " WHERE entries MATCH ?1 AND rowid BETWEEN ?2 AND ?3" : " WHERE entries MATCH ?1";
}

void bindKind(SQLite::Statement &statement, std::optional<SearchKind> kind)
{
    if (!kind)
        return;
    const auto [first, last] = searchKindRowIds(*kind);
    statement.bind(2, static_cast<int64_t>(first));
    statement.bind(3, static_cast<int64_t>(last));
}

qint64 countMatches(SQLite::Database &db, const std::string &match, std::optional<SearchKind> kind)
{
    SQLite::Statement count(db, "SELECT count(*) FROM entries" + whereClause(kind.has_value()));
    count.bind(1, match);
    bindKind(count, kind);
    return count.executeStep() ? count.getColumn(0).getInt64() : 0;
}

// A transcript's snippet and second come from its segments (see search_moment); other hits take
// the engine's snippet. Only the page's rows are worked on: the engine ranks before it fills
// the columns.
std::string hitColumns()
{
    const auto [first, last] = searchKindRowIds(SearchKind::transcript);
    const std::string transcript = "rowid BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
    return "SELECT rowid, CASE WHEN " + transcript + " THEN search_instances(entries) "
           "ELSE snippet(entries, -1, char(2), char(3), '…', 16) END, CASE WHEN " + transcript + " THEN body END "
           "FROM entries";
}

struct HitSource
{
    QString kind;
    QString idea;
    QString label;
    Json filename;
    Json mediaPath;
};

HitSource hitSource(SQLite::Database &db, qint64 id)
{
    SQLite::Statement query(db, "SELECT kind, idea, label, filename, media_path FROM sources WHERE id = ?1");
    query.bind(1, static_cast<int64_t>(id));
    if (!query.executeStep())
        throw std::runtime_error("the search index lost a source while it was read");
    return HitSource{columnText(query, 0), columnText(query, 1), columnText(query, 2), textOrNull(query, 3),
                     textOrNull(query, 4)};
}

QList<SearchSpanStart> spanStartsOf(SQLite::Database &db, qint64 id)
{
    SQLite::Statement query(db, "SELECT starts FROM spans WHERE source = ?1");
    query.bind(1, static_cast<int64_t>(id));
    if (!query.executeStep())
        return {};
    const SQLite::Column starts = query.getColumn(0);
    return decodeSpanStarts(QByteArray(static_cast<const char *>(starts.getBlob()), starts.getBytes()));
}

// Appends up to `limit` hits of `match`, best first, from `offset` on.
void appendHits(SQLite::Database &db, const SearchFolders &folders, const std::string &match,
                std::optional<SearchKind> kind, int limit, qint64 offset, Json &results)
{
    SQLite::Statement hits(db, hitColumns() + whereClause(kind.has_value()) + kRank + " ORDER BY rank LIMIT ?4 OFFSET ?5");
    hits.bind(1, match);
    bindKind(hits, kind);
    hits.bind(4, limit);
    hits.bind(5, static_cast<int64_t>(offset));
    while (hits.executeStep()) {
        const qint64 id = hits.getColumn(0).getInt64();
        const HitSource source = hitSource(db, id);
        Json title = sstr(source.label);
        Json filename = source.filename;
        Json mediaPath = nullptr;
        Json start = nullptr;
        QString marked;
        const bool fromMedia = source.kind == searchKindName(SearchKind::transcript)
            || source.kind == searchKindName(SearchKind::summary);
        if (fromMedia) {
            const DraftOfIdea draft = draftOfIdea(db, folders, source.idea);
            filename = draft.filename;
            if (draft.title)
                title = sstr(*draft.title);
        }
        if (source.kind == searchKindName(SearchKind::transcript)) {
            const SearchMoment moment = findSearchMoment(threadSearchTokenizer(), hits.getColumn(2).getString(),
                                                         hits.getColumn(1).getString(), spanStartsOf(db, id));
            mediaPath = source.mediaPath;
            start = moment.start;
            marked = moment.marked;
        } else {
            marked = columnText(hits, 1);
        }
        auto [snippet, highlights] = unmarkSnippet(marked);
        results.push_back(Json{{"kind", sstr(source.kind)},
                               {"title", title},
                               {"filename", filename},
                               {"idea", sstr(source.idea)},
                               {"snippet", sstr(snippet)},
                               {"highlights", highlights},
                               {"media_path", mediaPath},
                               {"start", start}});
    }
}

} // namespace

std::pair<QString, Json> unmarkSnippet(const QString &marked)
{
    QString plain;
    plain.reserve(marked.size());
    Json highlights = Json::array();
    qsizetype openedAt = -1;
    for (const QChar c : marked) {
        if (c == kOpen) {
            openedAt = plain.size();
        } else if (c == kClose) {
            if (openedAt >= 0 && plain.size() > openedAt)
                highlights.push_back(Json::array({qint64(openedAt), qint64(plain.size() - openedAt)}));
            openedAt = -1;
        } else {
            plain.append(c);
        }
    }
    return {plain, highlights};
}

SearchPage runSearchQuery(SQLite::Database &db, const SearchFolders &folders, const QString &ftsQuery,
                          std::optional<SearchKind> kind, int limit, int offset)
{
    SearchPage page;
    try {
        const std::string query = ftsQuery.toStdString();
        page.total = countMatches(db, query, kind);
        if (page.total <= offset)
            return page;
        // Hits whose title holds the whole query come first: the engine's weighting alone lets a
        // short text repeating a word outrank a title naming it.
        const std::string inTitle = "title : (" + query + ")";
        const qint64 titled = countMatches(db, inTitle, kind);
        // Without titled hits the rest is the whole query, which the engine answers without a
        // second pass over the titles.
        const std::string elsewhere = titled == 0 ? query : "(" + query + ") NOT (" + inTitle + ")";
        if (offset < titled)
            appendHits(db, folders, inTitle, kind, limit, offset, page.results);
        const int missing = limit - int(page.results.size());
        if (missing > 0)
            appendHits(db, folders, elsewhere, kind, missing, std::max<qint64>(0, offset - titled), page.results);
    } catch (const SQLite::Exception &e) {
        // A query the full-text engine refuses is the request's fault; a busy or broken file is not.
        if (e.getErrorCode() != SQLITE_ERROR)
            throw;
        throw BadRequest(QStringLiteral("The search text could not be used: ") + QString::fromUtf8(e.what()));
    }
    return page;
}

} // namespace murvel
