#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <variant>

namespace murvel::client {

// A box key: an unsigned 32-bit integer or a text of at most 255 UTF-8 bytes. Integer keys sort
// before text keys.
using BoxKey = std::variant<quint32, QString>;

// One decoded frame of a box's data log.
struct BoxFrame
{
    BoxKey key;
    bool deletion = false;
    QVariant value; // null, qint64, double, bool or QString
};

// Outcome of decoding the frame that starts at one offset of a data log.
struct FrameRead
{
    enum Status { Good, Bad } status = Bad;
    quint32 length = 0;
    BoxFrame frame;
};

// The frame bytes: length, key, value (none for a deletion) and a CRC-32 over everything before it.
// Throws std::invalid_argument for a text key longer than 255 UTF-8 bytes.
QByteArray encodeTextFrame(const QString &key, const QString *value);

// Decodes the frame at `offset`. Bad: too short, a length below 8 or past the end, or a checksum
// that does not match. A good frame with an unknown key or value type throws std::runtime_error.
// Without `withValue` the value is checked but left null (a text value is then not converted).
FrameRead decodeFrame(const QByteArray &data, qsizetype offset, bool withValue = true);

} // namespace murvel::client
