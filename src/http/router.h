#pragma once
#include "request.h"
#include "response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace murvel::http {

using Handler = std::function<QCoro::Task<Response>(Request &)>;

// Routes tried in the order they were added; the first whose method and pattern match wins.
// Patterns: literal segments, "<name>" for one segment (no "/"), "<name|.+>" for the whole rest
// of the path. Parameters keep their percent-encoding. A GET route also answers HEAD.
class Router
{
public:
    void add(const QByteArray &method, const QString &pattern, Handler handler);

    struct Match
    {
        const Handler *handler = nullptr;
        QHash<QString, QString> params;
        // The pattern as it was added: names the route in a log line without the request's data.
        QString pattern;
    };
    // `path` is the request path without its leading "/".
    std::optional<Match> match(const QByteArray &method, const QString &path) const;

    int size() const { return int(m_routes.size()); }

private:
    struct Segment
    {
        QString literal;
        QString param;      // non-empty for "<name>" and "<name|.+>"
        bool rest = false;  // "<name|.+>"
    };
    struct Route
    {
        QByteArray method;
        QList<Segment> segments;
        Handler handler;
        QString pattern;
    };
    QList<Route> m_routes;
};

} // namespace murvel::http
