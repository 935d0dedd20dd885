// GET /api/search: ranked hits over drafts, packages, clarification lists, transcripts and summaries.
#include "common/bad_request.h"
#include "murvel_server.h"
#include "search_index.h"
#include "search_query.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace murvel {
namespace {

constexpr int kDefaultLimit = 20;
constexpr int kMaxLimit = 100;
// How long a search waits for changes reported just before it to reach the index.
constexpr std::chrono::milliseconds kCatchUpBound{500};

// A whole number from the query string; outside `low..high` it is clamped. Anything else is 400.
qint64 wholeNumber(const http::Request &request, const QString &name, qint64 fallback, qint64 low, qint64 high)
{
    if (!request.hasQueryValue(name))
        return fallback;
    const QString text = request.queryValue(name).trimmed();
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text).hasMatch())
        throw BadRequest(QStringLiteral("Parameter \"%1\" must be a whole number").arg(name));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) // too many digits for any count: as far out as it can be
        return text.startsWith(QLatin1Char('-')) ? low : high;
    return std::clamp(value, low, high);
}

std::optional<SearchKind> kindParameter(const http::Request &request)
{
    if (!request.hasQueryValue(QStringLiteral("kind")))
        return std::nullopt;
    const QString name = request.queryValue(QStringLiteral("kind"));
    const auto kind = searchKindFromName(name);
    if (!kind)
        throw BadRequest(QStringLiteral("Unknown kind \"%1\". Use draft, package, clarification, transcript or summary").arg(name));
    return kind;
}

http::Response notYet(const QString &message)
{
    // "indexing" lets a client say "still indexing" and ask again rather than show a failure.
    http::Response reply = http::Response::json(Json{{"error", sstr(message)}, {"indexing", true}}, 503);
    reply.headers.set("Retry-After", "2");
    return reply;
}

} // namespace

QCoro::Task<http::Response> MurvelServer::handleSearch(http::Request &request)
{
    const std::optional<SearchKind> kind = kindParameter(request);
    const int limit = int(wholeNumber(request, QStringLiteral("limit"), kDefaultLimit, 1, kMaxLimit));
    const int offset = int(wholeNumber(request, QStringLiteral("offset"), 0, 0, std::numeric_limits<int>::max()));
    const QString text = request.queryValue(QStringLiteral("q"));
    Json reply{{"query", sstr(text)}, {"total", 0}, {"limit", limit}, {"offset", offset}, {"results", Json::array()}};

    const std::optional<QString> query = buildSearchQuery(text);
    if (!query)
        co_return _jsonResponse(reply);
    // Held for the whole request: a stop while it waits must not pull the index from under it.
    const std::shared_ptr<SearchIndex> search = m_search;
    if (!search || !search->isReady())
        co_return notYet(QStringLiteral("Search is not available yet: the index is being opened"));
    // Zero hits from a half-built index would read as "nothing matches".
    if (!search->isBuilt())
        co_return notYet(QStringLiteral("The search index is being built"));
    co_await search->catchUp(kCatchUpBound);
    try {
        const Json page = co_await search->query(*query, kind, limit, offset);
        reply["total"] = page["total"];
        reply["results"] = page["results"];
    } catch (const BadRequest &) {
        throw;
    } catch (const std::exception &e) {
        co_return _error(503, QStringLiteral("The search index cannot be read now: ") + QString::fromUtf8(e.what()));
    }
    co_return _jsonResponse(reply);
}

} // namespace murvel
