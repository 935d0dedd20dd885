#pragma once
#include "common/json.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murvel {

// The drafts listing (same records as getAllDrafts) without re-reading what did not change: a
// draft is parsed again only when its size or modification time changed, and an idea's media
// folder is counted again only when the modification time of one of its folders changed.
// A file or folder modified within `racyMargin` of the time it was read is not trusted yet: file
// systems stamp times coarsely, so a second change in the same tick would otherwise go unseen.
class DraftListingCache
{
public:
    DraftListingCache(QString draftsDir, QString mediaDir,
                      std::chrono::milliseconds racyMargin = std::chrono::seconds(2));

    Json drafts();
    // The same listing as JSON text, byte for byte `jsonBytes(drafts())`, from records serialised
    // once: with thousands of drafts, writing the text is what costs.
    QByteArray draftsJson();

    // How many drafts were parsed and media folders walked so far (for tests and benchmarks).
    qint64 parsedDrafts() const { return m_parsedDrafts; }
    qint64 walkedMediaFolders() const { return m_walkedMedia; }

private:
    struct DraftEntry
    {
        qint64 size = -1;
        qint64 mtime = 0;
        bool trusted = false;
        std::optional<Json> record; // nothing for a file that is not UTF-8 text
        std::string text;           // the record with its media fields, serialised
        int textMediaCount = -1;    // the media count `text` was written with
    };
    struct MediaEntry
    {
        std::vector<std::pair<QString, qint64>> folders; // every folder walked, with its time
        int count = 0;
        bool trusted = false;
    };

    // Refreshes what changed and calls `visit` for each listed draft, in order, with its media count.
    void walk(const std::function<void(DraftEntry &, int)> &visit);
    void refreshDraft(DraftEntry &entry, const QString &name, qint64 size, qint64 mtime);
    int refreshMedia(MediaEntry &entry, const QString &idea);
    bool isSettled(qint64 mtime) const;

    QString m_draftsDir;
    QString m_mediaDir;
    std::chrono::milliseconds m_racyMargin;
    QHash<QString, DraftEntry> m_draftEntries;
    QHash<QString, MediaEntry> m_mediaEntries;
    qint64 m_listingStarted = 0;
    qint64 m_parsedDrafts = 0;
    qint64 m_walkedMedia = 0;
};

} // namespace murvel
