#pragma once
#include "response.h"

#include <QByteArray>
#include <QString>

namespace murvel::http {

struct ByteRange
{
    enum class Kind
    {
        WholeFile,     // no usable range: serve everything with 200
        Partial,       // serve start..end (inclusive) with 206
        Unsatisfiable, // answer 416 with "Content-Range: bytes */size"
    };
    Kind kind = Kind::WholeFile;
    qint64 start = 0;
    qint64 end = -1; // inclusive

    qint64 length() const { return end - start + 1; }
};

// Reads a Range header against a file of `fileSize` bytes. The first "bytes=START-END" or
// "bytes=START-" in the header counts; an end past the last byte is clamped to it; a start past
// the end, or an end before the start, cannot be served. Any other form (suffix ranges included)
// means the whole file.
ByteRange parseRangeHeader(const QByteArray &header, qint64 fileSize);

// The reply for a file of `fileSize` bytes and the request's Range header (empty when absent):
// 200 with the whole file, 206 with "Content-Range", or 416. Each carries "Accept-Ranges: bytes";
// the body is streamed from the file and is never longer or shorter than announced.
Response fileRangeResponse(const QString &path, qint64 fileSize, const QByteArray &rangeHeader,
                           const QByteArray &contentType);

} // namespace murvel::http
