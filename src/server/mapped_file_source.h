#pragma once
#include "byte_source.h"

#include <QFile>

namespace murvel {

// A file read through memory mappings of one window at a time, so scanning a large file keeps the
// process's resident memory flat: a window is unmapped as soon as the next one is needed.
class MappedFileSource final : public ByteSource
{
public:
    static constexpr qint64 kDefaultWindow = 16 * 1024 * 1024;

    // The file must be open for reading and must not change while it is read.
    explicit MappedFileSource(QFile &file, qint64 window = kDefaultWindow);
    ~MappedFileSource() override;
    MappedFileSource(const MappedFileSource &) = delete;
    MappedFileSource &operator=(const MappedFileSource &) = delete;

    qint64 size() const override { return m_size; }
    QByteArrayView view(qint64 offset, qint64 length) override;
    qint64 indexOf(QByteArrayView needle, qint64 from, qint64 to) override;

private:
    void unmap();

    QFile &m_file;
    qint64 m_window;
    qint64 m_size;
    uchar *m_map = nullptr;
    qint64 m_mapStart = 0;
    qint64 m_mapLength = 0;
};

} // namespace murvel
