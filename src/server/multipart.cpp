/*
 * Splits a multipart body held in a ByteSource without copying part bytes. forEachMultipartPart
 * finds each delimiter through the source's search. partBetween trims the line breaks around a
 * part and finds the blank line that ends its headers. parseHeaderBlock then decodes those header
 * lines as strict UTF-8. _parseMultipart runs the same walk over an in-memory body and copies each
 * span's bytes out.
 */
#include "multipart.h"

#include <QStringDecoder>

#include <optional>

#include <stdexcept>

namespace murvel {
namespace {

const QByteArrayView kLineBreak("\r\n");
const QByteArrayView kHeaderEnd("\r\n\r\n");

// Lines without a colon, or starting with one, are dropped. A repeated name keeps its last value,
// because QMap::insert replaces. For example, "Content-Type : text/plain" becomes content-type →
// text/plain.
QMap<QString, QString> parseHeaderBlock(QByteArrayView block)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(block);
    if (decoder.hasError())
        throw std::runtime_error("A multipart header block is not valid UTF-8");
    QMap<QString, QString> headers;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return headers;
}

// The part between two delimiters, or nothing when it is empty or has no header block.
std::optional<MultipartSpan> partBetween(ByteSource &body, qint64 start, qint64 end)
{
    // This strips the CRLF ending the delimiter line and the CRLF before the next delimiter. For
    // example, "\r\nA: b\r\n\r\nabc\r\n" ends with bytes "abc".
    if (end - start >= 2 && body.view(start, 2) == kLineBreak)
        start += 2;
    if (end - start >= 2 && body.view(end - 2, 2) == kLineBreak)
        end -= 2;
    if (end <= start)
        return std::nullopt;
    // The blank line is searched for only within kMaxPartHeaderBytes plus its own four bytes. This
    // keeps the search of a large part short.
    const qint64 searchEnd = std::min(end, start + kMaxPartHeaderBytes + kHeaderEnd.size());
    const qint64 headerEnd = body.indexOf(kHeaderEnd, start, searchEnd);
    // A part with no blank line in range is skipped and not counted.
    if (headerEnd < 0)
        return std::nullopt;
    MultipartSpan span;
    span.headers = parseHeaderBlock(body.view(start, headerEnd - start));
    span.offset = headerEnd + kHeaderEnd.size();
    // The length may be zero, for a part whose headers end right before the next delimiter.
    span.length = end - span.offset;
    return span;
}

} // namespace

qint64 forEachMultipartPart(ByteSource &body, const QString &boundary,
                            const std::function<void(MultipartSpan &&)> &visit)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    const qint64 size = body.size();
    qint64 count = 0;
    // Every occurrence counts, overlapping ones included; the bytes after the last one form no part.
    qint64 previous = body.indexOf(delimiter, 0, size);
    while (previous >= 0) {
        const qint64 next = body.indexOf(delimiter, previous + 1, size);
        if (next < 0)
            break;
        if (auto span = partBetween(body, previous + delimiter.size(), next)) {
            // Only parts that partBetween accepts are counted, so skipped gaps between delimiters
            // do not add to the result.
            ++count;
            visit(std::move(*span));
        }
        previous = next;
    }
    return count;
}

QList<MultipartPart> _parseMultipart(const QByteArray &body, const QString &boundary)
{
    // The spans index into body itself, so mid copies exactly each part's bytes.
    MemorySource source(body);
    QList<MultipartPart> parts;
    forEachMultipartPart(source, boundary, [&](MultipartSpan &&span) {
        parts.append({std::move(span.headers), body.mid(span.offset, span.length)});
    });
    return parts;
}

} // namespace murvel
