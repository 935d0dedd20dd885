#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

namespace murvel::test {

// What a folder tree holds: for every entry (links not followed) its kind, size, content hash or
// link target. Two snapshots differ exactly when something was created, changed or deleted.
class TreeSnapshot
{
public:
    // Entries whose relative path starts with one of `skipPrefixes` are left out.
    static TreeSnapshot take(const QString &root, const QStringList &skipPrefixes = {});

    // One line per difference: "created X", "deleted X", "changed X"; empty when equal.
    QStringList differencesTo(const TreeSnapshot &later) const;

private:
    QMap<QString, QString> m_entries; // relative path -> description
};

} // namespace murvel::test
