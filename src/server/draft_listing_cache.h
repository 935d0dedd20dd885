#pragma once
#include "common/json.h"
#include "idea_files.h"

#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace murvel {

class LibraryWatcher;

// The drafts listing (same records as getAllDrafts) without re-reading what did not change: a
// draft is parsed again only when its size or modification time changed, and an idea's media
// folder is counted again only when the modification time of one of its folders changed.
// A file or folder modified within `racyMargin` of the time it was read is not trusted yet: file
// systems stamp times coarsely, so a second change in the same tick would otherwise go unseen.
//
// With an active watcher the ready reply bytes (and their gzip form) are kept until the watcher
// reports a change, so an unchanged library costs no file access at all; without one, the files
// are looked at on every call and the bytes are rebuilt only when something differs.
class DraftListingCache
{
public:
    DraftListingCache(QString draftsDir, QString mediaDir,
                      std::chrono::milliseconds racyMargin = std::chrono::seconds(2),
                      LibraryWatcher *watcher = nullptr);
    ~DraftListingCache();
    DraftListingCache(const DraftListingCache &) = delete;
    DraftListingCache &operator=(const DraftListingCache &) = delete;

    Json drafts();
    // The same listing as JSON text, byte for byte `jsonBytes(drafts())`.
    QByteArray draftsJson();
    // draftsJson() gzip-compressed, compressed once per change.
    QByteArray draftsGzip();
    // A strong entity tag of draftsJson(), computed once per change.
    QByteArray draftsTag();
    // The listing with only the named record members, in the records' own order, kept until the
    // library changes. Throws std::invalid_argument naming a member the records do not have.
    QByteArray draftsJson(const QStringList &fields);
    DraftTally tally();

    // The record members every draft record has.
    static const QStringList &recordFields();

    // How many drafts were parsed and media folders walked so far (for tests and benchmarks).
    qint64 parsedDrafts() const { return m_parsedDrafts; }
    qint64 walkedMediaFolders() const { return m_walkedMedia; }
    // How many times the folders were walked and the listing bytes built (tests and benchmarks).
    qint64 walks() const { return m_walks; }
    qint64 builds() const { return m_builds; }

private:
    struct DraftEntry
    {
        qint64 size = -1;
        qint64 mtime = 0;
        bool trusted = false;
        std::optional<Json> record; // nothing for a file that is not UTF-8 text
        std::string text;           // the record with its media fields, serialised
        int textMediaCount = -1;    // the media count `text` was written with
        int mediaCount = 0;         // as found by the last walk
    };
    struct MediaEntry
    {
        std::vector<std::pair<QString, qint64>> folders; // every folder walked, with its time
        int count = 0;
        bool trusted = false;
    };

    // Brings the bytes up to date: nothing at all while the watcher saw no change.
    void refresh();
    // Refreshes what changed; true when the listing differs from the previous walk.
    bool walk();
    // Looks only at the drafts and media folders the watcher named; true when the listing changed.
    bool update();
    void rebuild();
    bool refreshDraft(DraftEntry &entry, const QString &name, qint64 size, qint64 mtime);
    int refreshMedia(MediaEntry &entry, const QString &idea);
    bool isSettled(qint64 mtime) const;
    void watch(const QString &folder);
    // A reported change is read again even when its size and time look the same.
    void distrust(const QString &path);

    QString m_draftsDir;
    QString m_mediaDir;
    std::chrono::milliseconds m_racyMargin;
    LibraryWatcher *m_watcher;
    QMetaObject::Connection m_changes;
    QHash<QString, DraftEntry> m_draftEntries;
    QHash<QString, MediaEntry> m_mediaEntries;
    QStringList m_listedOrder;
    // Reported by the watcher since the last refresh; a full walk when the report is not precise
    // enough (lost events, a folder itself replaced, drafts that are links to other files).
    QSet<QString> m_changedDrafts;
    QSet<QString> m_changedIdeas;
    bool m_walkNeeded = true;
    bool m_draftLinks = false;
    qint64 m_listingStarted = 0;
    qint64 m_parsedDrafts = 0;
    qint64 m_walkedMedia = 0;
    qint64 m_walks = 0;
    qint64 m_builds = 0;

    // The ready forms, valid while `m_builtGeneration` is the watcher's generation.
    std::optional<quint64> m_builtGeneration;
    QByteArray m_bytes;
    QByteArray m_gzip;
    QByteArray m_tag;
    QHash<QString, QByteArray> m_selections; // by the joined field names
    DraftTally m_tally;
};

} // namespace murvel
