/*
 * Serves an in-memory body through clamped views, and searches only within such a view.
 */
#include "byte_source.h"

#include <algorithm>

namespace murvel {

QByteArrayView MemorySource::view(qint64 offset, qint64 length)
{
    offset = std::clamp<qint64>(offset, 0, m_bytes.size());
    return m_bytes.sliced(offset, std::clamp<qint64>(length, 0, m_bytes.size() - offset));
}

qint64 MemorySource::indexOf(QByteArrayView needle, qint64 from, qint64 to)
{
    const qint64 i = view(from, to - from).indexOf(needle);
    // Maps the view-relative hit back to a body offset.
    return i < 0 ? -1 : from + i;
}

} // namespace murvel
