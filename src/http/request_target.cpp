/*
 * Parses the raw request target with http_parser, which takes both origin-form and absolute-form,
 * and copies its path and query into the request; an empty or unparsable target leaves the request
 * untouched and returns false.
 */
#include "request_target.h"

#include <http_parser.h>

namespace murvel::http {

bool applyRequestTarget(Request &request)
{
    http_parser_url url;
    http_parser_url_init(&url);
    const QByteArray &target = request.target;
    if (target.isEmpty() || http_parser_parse_url(target.constData(), size_t(target.size()), 0, &url) != 0)
        return false;
    const auto field = [&](int which) {
        // An absent component yields an empty array.
        if (!(url.field_set & (1 << which)))
            return QByteArray();
        return target.mid(url.field_data[which].off, url.field_data[which].len);
    };
    QByteArray path = field(UF_PATH);
    if (path.startsWith('/'))
        path.remove(0, 1);
    request.path = QString::fromUtf8(path);
    request.query = QUrlQuery(QString::fromUtf8(field(UF_QUERY)));
    return true;
}

} // namespace murvel::http
