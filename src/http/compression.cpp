/*
 * Decides whether a reply may be gzipped and produces the compressed bytes. acceptsGzip reads the
 * client's Accept-Encoding list, isCompressibleType checks the media type of the reply, and
 * gzipCompress builds the gzip output in one zlib call. Both checks are plain string tests with no
 * state kept between calls.
 */
#include "compression.h"

#include <QList>

#include <optional>

#include <stdexcept>
#include <zlib.h>

namespace murvel::http {

namespace {

// The q-value of one list entry such as "gzip;q=0.5"; 1 when absent, 0 when unreadable.
double qValue(const QList<QByteArray> &params)
{
    // Starts at 1 because entry 0 is the coding name. The first q parameter decides, in either
    // letter case.
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params[i].trimmed();
        if (!param.startsWith("q=") && !param.startsWith("Q="))
            continue;
        bool ok = false;
        const double q = param.mid(2).trimmed().toDouble(&ok);
        return ok ? q : 0.0;
    }
    return 1.0;
}

} // namespace

bool acceptsGzip(QByteArrayView acceptEncoding)
{
    std::optional<double> gzip;
    std::optional<double> any;
    const QList<QByteArray> entries = acceptEncoding.toByteArray().split(',');
    for (const QByteArray &entry : entries) {
        const QList<QByteArray> params = entry.split(';');
        const QByteArray coding = params.first().trimmed().toLower();
        // Only the first gzip or "*" entry counts; later duplicates are ignored.
        if ((coding == "gzip" || coding == "x-gzip") && !gzip)
            gzip = qValue(params);
        else if (coding == "*" && !any)
            any = qValue(params);
    }
    // An explicit gzip entry overrides "*": "gzip;q=0, *" refuses gzip. An empty header matches
    // neither and refuses too.
    if (gzip)
        return *gzip > 0;
    return any.value_or(0.0) > 0;
}

bool isCompressibleType(QByteArrayView contentType)
{
    QByteArray type = contentType.toByteArray();
    // Parameters such as "; charset=utf-8" are cut off before the type is compared.
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    type = type.trimmed().toLower();
    if (type.startsWith("text/"))
        return true;
    static const QByteArrayView kTypes[] = {"application/json", "application/javascript",
                                            "image/svg+xml", "application/manifest+json",
                                            "application/xml"};
    for (QByteArrayView t : kTypes) {
        if (type == t)
            return true;
    }
    return false;
}

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream{};
    // 16 + 15 window bits asks zlib for the gzip wrapper instead of zlib's own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib could not start a gzip stream");
    // deflateBound sizes the buffer for the worst case, so one Z_FINISH call can emit the whole
    // stream. Anything short of Z_STREAM_END is treated as a failure.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // zlib's state is released before the result check, so it is freed on the throwing path as
    // well.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib could not finish a gzip stream");
    // The buffer shrinks from the bound to the bytes actually produced.
    out.truncate(qsizetype(stream.total_out));
    return out;
}

} // namespace murvel::http
