#pragma once
#include "byte_source.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace murvel {

// One part of a multipart body: header names in lower case with trimmed values, and its bytes.
struct MultipartPart
{
    QMap<QString, QString> headers;
    QByteArray bytes;
};

// A part whose bytes stay where they are in the body: [offset, offset + length).
struct MultipartSpan
{
    QMap<QString, QString> headers;
    qint64 offset = 0;
    qint64 length = 0;
};

// Larger header blocks are not looked for: a part whose blank line comes later has no headers.
inline constexpr qint64 kMaxPartHeaderBytes = 64 * 1024;

// Splits the body at every occurrence of "--" + boundary and hands each part to `visit`, in order.
// Returns the number of parts. Throws std::runtime_error for a header block that is not UTF-8.
qint64 forEachMultipartPart(ByteSource &body, const QString &boundary,
                            const std::function<void(MultipartSpan &&)> &visit);

// Every part of an in-memory body, with its bytes copied.
QList<MultipartPart> _parseMultipart(const QByteArray &body, const QString &boundary);

} // namespace murvel
