/*
 * Compiles each route pattern into a segment list once, in add(); match() then walks the routes in
 * insertion order, compares the split request path segment by segment and collects the parameters.
 * Malformed patterns throw std::invalid_argument when they are added, not when a request is
 * matched.
 */
#include "router.h"

#include <stdexcept>

namespace murvel::http {

namespace {

bool methodMatches(const QByteArray &routeMethod, const QByteArray &method)
{
    // HEAD falls back to GET routes, but routes are still tried in order, so the first matching
    // route wins either way.
    return routeMethod == method || (method == "HEAD" && routeMethod == "GET");
}

} // namespace

void Router::add(const QByteArray &method, const QString &pattern, Handler handler)
{
    QString body = pattern;
    if (body.startsWith(QLatin1Char('/')))
        body.remove(0, 1);
    Route route{method, {}, std::move(handler), pattern};
    // A pattern of "" or "/" yields no segments and so matches only the empty path.
    if (!body.isEmpty()) {
        const QStringList parts = body.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString &part = parts[i];
            Segment segment;
            if (part.startsWith(QLatin1Char('<')) && part.endsWith(QLatin1Char('>'))) {
                const QString inner = part.mid(1, part.size() - 2);
                const qsizetype bar = inner.indexOf(QLatin1Char('|'));
                segment.param = bar < 0 ? inner : inner.left(bar);
                if (bar >= 0) {
                    // Only ".+" is accepted after the bar, and only on the last segment, because
                    // matching takes everything that remains.
                    if (inner.mid(bar + 1) != QLatin1String(".+") || i != parts.size() - 1)
                        throw std::invalid_argument("Unsupported route pattern: " + pattern.toStdString());
                    segment.rest = true;
                }
                if (segment.param.isEmpty())
                    throw std::invalid_argument("Route parameter without a name: " + pattern.toStdString());
            } else {
                segment.literal = part;
            }
            route.segments.append(segment);
        }
    }
    m_routes.append(std::move(route));
}

std::optional<Router::Match> Router::match(const QByteArray &method, const QString &path) const
{
    // Splitting keeps empty parts, so "a/" gives ["a", ""], and a parameter refuses the empty
    // part.
    const QStringList parts = path.isEmpty() ? QStringList() : path.split(QLatin1Char('/'));
    for (const Route &route : m_routes) {
        if (!methodMatches(route.method, method))
            continue;
        Match match{&route.handler, {}, route.pattern};
        bool matched = true;
        qsizetype i = 0;
        for (const Segment &segment : route.segments) {
            if (segment.rest) {
                const QString rest = parts.mid(i).join(QLatin1Char('/'));
                // A rest parameter needs at least one character: for "files/<p|.+>", "files/x/y"
                // gives p = "x/y", while "files" and "files/" fail.
                matched = !rest.isEmpty();
                match.params.insert(segment.param, rest);
                i = parts.size();
                break;
            }
            if (i >= parts.size()) {
                matched = false;
                break;
            }
            const QString &part = parts[i++];
            if (!segment.param.isEmpty()) {
                matched = !part.isEmpty();
                match.params.insert(segment.param, part);
            } else {
                matched = part == segment.literal;
            }
            if (!matched)
                break;
        }
        // Every part must be consumed, so "a/b" does not match the pattern "a".
        if (matched && i == parts.size())
            return match;
    }
    return std::nullopt;
}

} // namespace murvel::http
