/*
 * Encodes and decodes the frames of a box's data log. encodeTextFrame builds a text-keyed frame:
 * its first four bytes give the whole frame's length, and its last four hold a zlib CRC-32 of
 * everything before them. decodeFrame checks that length and checksum before it reads the key,
 * then hands any value to readValue. A frame that fails these checks is reported Bad, while one
 * that passes them but holds an unknown key or value type throws.
 */
#include "box_frame.h"

#include <QtEndian>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace murvel::client {
namespace {
// Key type bytes, written right after the length field; integer keys are decoded, but
// encodeTextFrame only writes text keys.
constexpr quint8 kIntKey = 0;
constexpr quint8 kTextKey = 1;
constexpr quint8 kNull = 0, kInt = 1, kReal = 2, kBool = 3, kText = 4;
constexpr int kMaxKeyBytes = 255;

quint32 crcOf(const char *data, qsizetype size)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

void appendU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

quint32 readU32(const char *p) { return qFromLittleEndian<quint32>(p); }

double readDouble(const char *p)
{
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Reads the value that fills [p, end); throws for a type this program cannot read. Without
// `build` only the checks are made.
QVariant readValue(const char *p, const char *end, bool build)
{
    // The caller only calls this with at least one byte before end, so the type byte is there;
    // need() checks the bytes after it.
    const quint8 type = quint8(*p++);
    const auto need = [&](qsizetype n) {
        if (end - p < n)
            throw std::runtime_error("Cannot read, value is cut short. Frame might be corrupted.");
    };
    switch (type) {
    case kNull:
        return QVariant();
    case kInt: {
        need(8);
        // Stored as a double; one outside the integer range stays a double.
        const double d = readDouble(p);
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return QVariant::fromValue(qint64(d));
        return QVariant(d);
    }
    case kReal:
        need(8);
        return QVariant(readDouble(p));
    case kBool:
        need(1);
        return QVariant(*p != 0);
    case kText: {
        need(4);
        const quint32 size = readU32(p);
        p += 4;
        need(qsizetype(size));
        return build ? QVariant(QString::fromUtf8(p, qsizetype(size))) : QVariant();
    }
    default:
        throw std::runtime_error("Cannot read, unknown typeId: " + std::to_string(type));
    }
}
} // namespace

QByteArray encodeTextFrame(const QString &key, const QString *value)
{
    const QByteArray keyBytes = key.toUtf8();
    if (keyBytes.size() > kMaxKeyBytes)
        throw std::invalid_argument("Box keys are at most 255 UTF-8 bytes long");
    QByteArray frame;
    appendU32(frame, 0); // length, filled in below
    frame.append(char(kTextKey));
    frame.append(char(keyBytes.size()));
    frame.append(keyBytes);
    if (value) {
        const QByteArray text = value->toUtf8();
        frame.append(char(kText));
        appendU32(frame, quint32(text.size()));
        frame.append(text);
    }
    // Worked size: key "ab" with value "xy" takes 4 + 1 + 1 + 2 + 1 + 4 + 2 = 15 bytes at this
    // point, so the length field holds 19, counting the CRC still to come; a removal of "ab" holds
    // 12.
    qToLittleEndian(quint32(frame.size() + 4), frame.data());
    appendU32(frame, crcOf(frame.constData(), frame.size()));
    return frame;
}

FrameRead decodeFrame(const QByteArray &data, qsizetype offset, bool withValue)
{
    FrameRead read;
    const qsizetype remaining = data.size() - offset;
    if (remaining < 4)
        return read;
    const char *start = data.constData() + offset;
    const quint32 length = readU32(start);
    // Eight is the length field plus the CRC; such a frame passes here but has no key type byte
    // and throws below.
    if (length < 8 || qsizetype(length) > remaining)
        return read;
    if (crcOf(start, qsizetype(length) - 4) != readU32(start + length - 4))
        return read;

    read.status = FrameRead::Good;
    read.length = length;
    const char *p = start + 4;
    const char *end = start + length - 4;
    const int keyType = p < end ? quint8(*p++) : -1;
    if (keyType == kIntKey && end - p >= 4) {
        read.frame.key = readU32(p);
        p += 4;
    } else if (keyType == kTextKey && end - p >= 1 && end - p - 1 >= quint8(*p)) {
        const int keyLength = quint8(*p++);
        read.frame.key = QString::fromUtf8(p, keyLength);
        p += keyLength;
    } else {
        throw std::runtime_error("Unsupported key type. Frame might be corrupted.");
    }
    // A frame that ends right after its key is a removal.
    read.frame.deletion = (p == end);
    if (!read.frame.deletion)
        read.frame.value = readValue(p, end, withValue);
    return read;
}

} // namespace murvel::client
