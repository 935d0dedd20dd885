/*
 * Keeps one open Box per lower-cased name of a folder; closing a name erases and destroys its Box,
 * so references handed out for it must not be used afterwards.
 */
#include "box_store.h"

#include <stdexcept>

namespace murvel::client {

Box &BoxStore::open(const QString &name)
{
    const QString key = name.toLower();
    auto it = m_boxes.find(key);
    if (it == m_boxes.end())
        it = m_boxes.emplace(key, std::make_unique<Box>(m_dir, key)).first;
    return *it->second;
}

Box &BoxStore::box(const QString &name)
{
    const auto it = m_boxes.find(name.toLower());
    if (it == m_boxes.end())
        throw std::runtime_error("Box not found: " + name.toStdString() + ". Did you forget to open it?");
    return *it->second;
}

bool BoxStore::isOpen(const QString &name) const { return m_boxes.count(name.toLower()) > 0; }

void BoxStore::close(const QString &name) { m_boxes.erase(name.toLower()); }

void BoxStore::closeAll() { m_boxes.clear(); }

} // namespace murvel::client
