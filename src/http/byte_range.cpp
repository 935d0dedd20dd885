#include "byte_range.h"

#include <QRegularExpression>

namespace murvel::http {

ByteRange parseRangeHeader(const QByteArray &header, qint64 fileSize)
{
    // The pattern is not anchored, so the first match anywhere counts: "bytes=0-5,10-20" serves
    // 0..5, and a suffix form like "bytes=-500" never matches and falls through to the whole file.
    static const QRegularExpression kRange(QStringLiteral("bytes=(\\d+)-(\\d*)"));
    const QRegularExpressionMatch m = kRange.match(QString::fromLatin1(header));
    if (!m.hasMatch())
        return {};
    ByteRange range;
    range.kind = ByteRange::Kind::Partial;
    bool ok = false;
    range.start = m.captured(1).toLongLong(&ok);
    if (!ok) // more digits than any file has bytes
        return {ByteRange::Kind::Unsatisfiable, 0, -1};
    const QString end = m.captured(2);
    // With fileSize 1000, "bytes=900-" and "bytes=0-5000" both end at 999, and an end too long to
    // convert clamps the same way.
    range.end = end.isEmpty() ? fileSize - 1 : end.toLongLong(&ok);
    if (!ok || range.end > fileSize - 1)
        range.end = fileSize - 1;
    // An empty file gives end -1, so every range on it is unsatisfiable.
    if (range.start >= fileSize || range.end < range.start)
        return {ByteRange::Kind::Unsatisfiable, 0, -1};
    return range;
}

Response fileRangeResponse(const QString &path, qint64 fileSize, const QByteArray &rangeHeader,
                           const QByteArray &contentType)
{
    const ByteRange range = parseRangeHeader(rangeHeader, fileSize);
    const QByteArray size = QByteArray::number(fileSize);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        Response r = Response::error(416, QStringLiteral("Range not satisfiable"));
        r.headers.set("Content-Range", "bytes */" + size);
        r.headers.set("Accept-Ranges", "bytes");
        return r;
    }
    Response r;
    // Both the 200 and 206 replies turn compression off.
    r.allowCompression = false;
    if (range.kind == ByteRange::Kind::Partial) {
        r.status = 206;
        // The length is inclusive of both ends: 900..999 sends 100 bytes.
        r.file = FileBody{path, range.start, range.length()};
        r.headers.set("Content-Range", "bytes " + QByteArray::number(range.start) + '-'
                                           + QByteArray::number(range.end) + '/' + size);
    } else {
        r.file = FileBody{path, 0, fileSize};
    }
    r.headers.set("Content-Type", contentType);
    r.headers.set("Accept-Ranges", "bytes");
    return r;
}

} // namespace murvel::http
