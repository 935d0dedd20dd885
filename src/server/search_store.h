#pragma once
// The search index's database file: the indexed sources with their stamps, and a full-text
// table of their rows. Used by one thread at a time; readers open their own connection.
#include "search_documents.h"

#include <SQLiteCpp/Database.h>

#include <QHash>
#include <QString>

#include <memory>

namespace murvel {

class SearchStore
{
public:
    // Bumped whenever the tables or what goes into them change; an older file is built anew.
    static constexpr int kSchemaVersion = 1;

    explicit SearchStore(QString path);
    ~SearchStore();

    // Opens the file. A file that is missing, of another version or fails the integrity check is
    // replaced by an empty one; the text says why (empty when the file was sound or new).
    QString open();
    SQLite::Database &db() { return *m_db; }

    // Source path -> stamp, for every indexed source (or only those below `folder`).
    QHash<QString, QString> stamps(const QString &folder = {});
    // Replaces the source's rows.
    void replace(const SearchSource &source, const QString &stamp);
    void remove(const QString &path);

private:
    void create();
    void tune();
    QString problem();

    QString m_path;
    std::unique_ptr<SQLite::Database> m_db;
};

// A read-only connection to the file for queries; WAL lets it read while the writer writes.
std::unique_ptr<SQLite::Database> openSearchReader(const QString &path);

} // namespace murvel
