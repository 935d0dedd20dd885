#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace murvel::http {

// Header fields in the order they were set; names compare without regard to case.
class Headers
{
public:
    using Field = QPair<QByteArray, QByteArray>;

    // Replaces every field of that name (keeping the position of the first), or appends.
    void set(const QByteArray &name, const QByteArray &value);
    void add(const QByteArray &name, const QByteArray &value);
    void remove(QByteArrayView name);
    bool contains(QByteArrayView name) const;
    // The first field of that name, or an empty array.
    QByteArray value(QByteArrayView name) const;
    const QList<Field> &fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }

private:
    QList<Field> m_fields;
};

} // namespace murvel::http
