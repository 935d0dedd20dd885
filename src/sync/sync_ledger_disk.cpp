// What this server last saw of the library's files, kept so that a start notices what changed
// while it was stopped without reading every file again.
#include "common/sql_rows.h"
#include "sync_ledger.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace murvel::sync {

QHash<QString, SeenFile> SyncLedger::seenFiles(const QString &entityType)
{
    QHash<QString, SeenFile> files;
    SQLite::Statement query(db(), "SELECT entity_id, size, mtime_ms, version FROM disk_files WHERE entity_type = ?");
    bindText(query, 1, entityType);
    while (query.executeStep())
        files.insert(QString::fromStdString(query.getColumn(0).getString()),
                     SeenFile{query.getColumn(1).getInt64(), query.getColumn(2).getInt64(),
                              QString::fromStdString(query.getColumn(3).getString())});
    return files;
}

void SyncLedger::saveSeenFiles(const QString &entityType, const QHash<QString, SeenFile> &files)
{
    if (files.isEmpty())
        return;
    // Part of the caller's commit when it has one: the records of files just recorded in the
    // ledger are kept together with those entries.
    inOneTransaction([&] {
        SQLite::Statement upsert(db(), "INSERT OR REPLACE INTO disk_files (entity_type, entity_id, size, mtime_ms, version) "
                                       "VALUES (?, ?, ?, ?, ?)");
        SQLite::Statement remove(db(), "DELETE FROM disk_files WHERE entity_type = ? AND entity_id = ?");
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            SQLite::Statement &query = it->version.isEmpty() ? remove : upsert;
            query.reset();
            query.clearBindings();
            bindText(query, 1, entityType);
            bindText(query, 2, it.key());
            if (!it->version.isEmpty()) {
                query.bind(3, static_cast<int64_t>(it->size));
                query.bind(4, static_cast<int64_t>(it->mtimeMs));
                bindText(query, 5, it->version);
            }
            query.exec();
        }
    });
}

QStringList SyncLedger::liveEntities(const QString &entityType)
{
    // SQLite takes the bare column of a MAX() aggregate from the row holding the maximum.
    SQLite::Statement query(db(), "SELECT entity_id, action, MAX(seq) FROM sync_ledger WHERE entity_type = ? "
                                  "GROUP BY entity_id");
    bindText(query, 1, entityType);
    QStringList live;
    while (query.executeStep()) {
        const std::string action = query.getColumn(1).getString();
        if (action != "delete" && action != "trash" && action != "archive")
            live.append(QString::fromStdString(query.getColumn(0).getString()));
    }
    return live;
}

} // namespace murvel::sync
