#include "search_results.h"

#include "common/bad_request.h"

#include <SQLiteCpp/Statement.h>

#include <QDir>
#include <QFileInfo>

namespace murvel {
namespace {

const QChar kOpen(0x02);
const QChar kClose(0x03);

// Ten times as much weight for the title column as for the body.
const char *const kRank = "bm25(entries, 10.0, 1.0)";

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
    return withKind ? " WHERE entries MATCH ?1 AND kind = ?2" : " WHERE entries MATCH ?1";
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
        const std::string where = whereClause(kind.has_value());
        SQLite::Statement count(db, "SELECT count(*) FROM entries" + where);
        count.bind(1, ftsQuery.toStdString());
        if (kind)
            count.bind(2, searchKindName(*kind).toStdString());
        if (count.executeStep())
            page.total = count.getColumn(0).getInt64();
        if (page.total <= offset)
            return page;

        SQLite::Statement hits(db, "SELECT kind, idea, label, filename, media_path, start, "
                                   "snippet(entries, -1, char(2), char(3), '…', 16) FROM entries"
                                       + where + " ORDER BY " + kRank + " LIMIT ?3 OFFSET ?4");
        hits.bind(1, ftsQuery.toStdString());
        if (kind)
            hits.bind(2, searchKindName(*kind).toStdString());
        hits.bind(3, limit);
        hits.bind(4, offset);
        while (hits.executeStep()) {
            const QString hitKind = columnText(hits, 0);
            const QString idea = columnText(hits, 1);
            Json title = hits.getColumn(2).getString();
            Json filename = textOrNull(hits, 3);
            Json mediaPath = nullptr;
            Json start = nullptr;
            const bool fromMedia = hitKind == searchKindName(SearchKind::transcript)
                || hitKind == searchKindName(SearchKind::summary);
            if (fromMedia) {
                const DraftOfIdea draft = draftOfIdea(db, folders, idea);
                filename = draft.filename;
                if (draft.title)
                    title = sstr(*draft.title);
            }
            if (hitKind == searchKindName(SearchKind::transcript)) {
                mediaPath = textOrNull(hits, 4);
                start = hits.getColumn(5).getDouble();
            }
            auto [snippet, highlights] = unmarkSnippet(columnText(hits, 6));
            page.results.push_back(Json{{"kind", sstr(hitKind)},
                                        {"title", title},
                                        {"filename", filename},
                                        {"idea", sstr(idea)},
                                        {"snippet", sstr(snippet)},
                                        {"highlights", highlights},
                                        {"media_path", mediaPath},
                                        {"start", start}});
        }
    } catch (const SQLite::Exception &e) {
        throw BadRequest(QStringLiteral("The search text could not be used: ") + QString::fromUtf8(e.what()));
    }
    return page;
}

} // namespace murvel
