/*
 * Keeps header fields as an ordered list of name/value pairs searched linearly with
 * case-insensitive names, so repeated fields and their order survive; set collapses duplicates of
 * a name while add keeps them.
 */
#include "headers.h"

namespace murvel::http {

namespace {
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

void Headers::set(const QByteArray &name, const QByteArray &value)
{
    bool placed = false;
    // i advances only when a field is kept, because removeAt shifts the next field into position
    // i; e.g. [A:1, a:2, B:3] with set("A", "9") gives [A:9, B:3].
    for (qsizetype i = 0; i < m_fields.size();) {
        if (!sameName(m_fields[i].first, name)) {
            ++i;
        } else if (!placed) {
            m_fields[i].second = value;
            placed = true;
            ++i;
        } else {
            m_fields.removeAt(i);
        }
    }
    if (!placed)
        m_fields.append({name, value});
}

void Headers::add(const QByteArray &name, const QByteArray &value)
{
    m_fields.append({name, value});
}

void Headers::remove(QByteArrayView name)
{
    m_fields.removeIf([name](const Field &f) { return sameName(f.first, name); });
}

bool Headers::contains(QByteArrayView name) const
{
    for (const Field &f : m_fields) {
        if (sameName(f.first, name))
            return true;
    }
    return false;
}

QByteArray Headers::value(QByteArrayView name) const
{
    for (const Field &f : m_fields) {
        if (sameName(f.first, name))
            return f.second;
    }
    return {};
}

} // namespace murvel::http
