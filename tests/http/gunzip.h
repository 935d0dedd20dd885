/*
 * Decodes gzip data held in memory for the HTTP tests, inflating through a fixed 16 KiB buffer
 * until zlib reports the end of the stream.
 */
#pragma once
#include <QByteArray>
#include <zlib.h>

namespace murvel::test {

// Decodes one gzip member; an empty array when the data is not gzip.
inline QByteArray gunzip(const QByteArray &data)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than raw
    // zlib.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
    }
    inflateEnd(&stream);
    // Truncated or corrupt input stops the loop with an error code, which also gives an empty
    // array.
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace murvel::test
