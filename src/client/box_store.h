#pragma once
#include "box.h"

#include <QString>

#include <map>
#include <memory>

namespace murvel::client {

// The boxes of one folder, opened by name (names are lower-cased).
class BoxStore
{
public:
    explicit BoxStore(QString dir = {}) : m_dir(std::move(dir)) {}

    void setDirectory(const QString &dir) { m_dir = dir; }
    const QString &directory() const { return m_dir; }

    // Opens the box, or returns it when it is already open. Throws when it cannot be opened.
    Box &open(const QString &name);
    // The open box; throws std::runtime_error when it is not open.
    Box &box(const QString &name);
    bool isOpen(const QString &name) const;
    void close(const QString &name);
    void closeAll();

private:
    QString m_dir;
    std::map<QString, std::unique_ptr<Box>> m_boxes;
};

} // namespace murvel::client
