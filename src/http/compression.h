#pragma once
#include <QByteArray>
#include <QByteArrayView>

namespace murvel::http {

// Replies smaller than this gain too little from gzip to be worth the work.
inline constexpr qsizetype kMinCompressibleSize = 256;

// Whether an Accept-Encoding value accepts gzip: a "gzip" (or "x-gzip") entry, else "*", with
// a q-value above zero.
bool acceptsGzip(QByteArrayView acceptEncoding);

// Text-like media types that shrink under gzip; media and archives do not.
bool isCompressibleType(QByteArrayView contentType);

// The bytes as one gzip member.
QByteArray gzipCompress(const QByteArray &data);

} // namespace murvel::http
