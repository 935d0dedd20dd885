#include "mapped_file_source.h"

#include <algorithm>
#include <stdexcept>

namespace murvel {

MappedFileSource::MappedFileSource(QFile &file, qint64 window)
    : m_file(file)
    , m_window(std::max<qint64>(window, 4096))
    , m_size(file.size())
{
}

MappedFileSource::~MappedFileSource()
{
    unmap();
}

void MappedFileSource::unmap()
{
    if (m_map)
        m_file.unmap(m_map);
    m_map = nullptr;
    m_mapLength = 0;
}

QByteArrayView MappedFileSource::view(qint64 offset, qint64 length)
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    length = std::clamp<qint64>(length, 0, m_size - offset);
    if (length == 0)
        return {};
    if (!m_map || offset < m_mapStart || offset + length > m_mapStart + m_mapLength) {
        unmap();
        // Windows start on window boundaries and reach a little past the next one, so small
        // views across a boundary and successive searches reuse the same mapping.
        constexpr qint64 kOverlap = 64 * 1024;
        m_mapStart = offset - offset % m_window;
        const qint64 end = std::min(m_size, std::max(m_mapStart + m_window + kOverlap, offset + length));
        m_map = m_file.map(m_mapStart, end - m_mapStart);
        if (!m_map)
            throw std::runtime_error("Cannot map the request body: " + m_file.errorString().toStdString());
        m_mapLength = end - m_mapStart;
    }
    return QByteArrayView(reinterpret_cast<const char *>(m_map) + (offset - m_mapStart), length);
}

qint64 MappedFileSource::indexOf(QByteArrayView needle, qint64 from, qint64 to)
{
    const qint64 n = needle.size();
    to = std::min(to, m_size);
    for (qint64 pos = std::max<qint64>(from, 0); to - pos >= n;) {
        // Search the starts that lie in this window; the view reaches n - 1 bytes past it.
        const qint64 lastStart = std::min(to - n + 1, (pos / m_window + 1) * m_window);
        const qint64 i = view(pos, lastStart - pos + n - 1).indexOf(needle);
        if (i >= 0)
            return pos + i;
        pos = lastStart;
    }
    return -1;
}

} // namespace murvel
