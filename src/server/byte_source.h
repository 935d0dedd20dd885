#pragma once
#include <QByteArray>
#include <QByteArrayView>

namespace murvel {

// Random access to a request body, whether held in memory or mapped from a file piece by piece.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // The bytes [offset, offset + length), clamped to the end; valid until the next call.
    // Throws std::runtime_error when the bytes cannot be made available.
    virtual QByteArrayView view(qint64 offset, qint64 length) = 0;
    // The first offset in [from, to) at which `needle` lies wholly before `to`, or -1.
    virtual qint64 indexOf(QByteArrayView needle, qint64 from, qint64 to) = 0;
};

class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(QByteArrayView bytes) : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    QByteArrayView view(qint64 offset, qint64 length) override;
    qint64 indexOf(QByteArrayView needle, qint64 from, qint64 to) override;

private:
    QByteArrayView m_bytes;
};

} // namespace murvel
