/*
 * Keeps the drafts listing in memory as parsed records plus ready JSON, gzip, ETag and
 * per-selection bytes, redone only when files change. Each listing read calls refresh(), which
 * polls the watcher, then either re-stats just the drafts and media folders reported by distrust()
 * (update) or re-lists both folders (walk) when events may be lost, a watched folder itself
 * changed, a draft is a link, or nothing is built yet. Entries remember size and mtime, and only
 * stamps settled before the listing started, less a racy margin, are trusted. Any change leads to
 * rebuild(), which reserializes the listing and drops the derived caches.
 */
#include "draft_listing_cache.h"

#include "http/compression.h"
#include "idea_files.h"
#include "library_watcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace murvel {
namespace {

namespace fs = std::filesystem;

// The template sits among the drafts but is never listed, neither by walks nor by single-file
// stats.
const QString kTemplateName = QStringLiteral("000_TEMPLATE.md");

fs::path toPath(const QString &path)
{
    // Uses Qt's file-name encoding, matching the decodeName in nameOf.
    return fs::path(QFile::encodeName(path).toStdString());
}

QString nameOf(const fs::directory_entry &entry)
{
    return QFile::decodeName(QByteArray::fromStdString(entry.path().filename().native()));
}

qint64 stamp(fs::file_time_type time)
{
    // Nanoseconds from the file clock's epoch, the unit isSettled also converts the racy margin
    // to.
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

std::optional<qint64> modifiedAt(const fs::path &path)
{
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    // Any error, such as a missing folder, yields no value instead of a stamp.
    return ec ? std::nullopt : std::optional<qint64>(stamp(time));
}

// A draft's name with the size and stamp that refreshDraft compares against its cached entry.
struct Listed
{
    QString name;
    qint64 size;
    qint64 mtime;
};

// The ".md" files directly in the drafts folder (links to files included), by name. `links` tells
// whether any of them is a link.
std::vector<Listed> listDraftFiles(const QString &draftsDir, bool &links)
{
    links = false;
    std::vector<Listed> files;
    std::error_code ec;
    // An error opening or advancing the iterator ends the loop with what was read so far, so a
    // missing drafts folder lists nothing.
    for (fs::directory_iterator it(toPath(draftsDir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        // is_regular_file follows links, so a link to a regular file counts while folders and
        // broken links are skipped.
        if (!it->is_regular_file(entryError))
            continue;
        const QString name = nameOf(*it);
        if (!name.endsWith(QLatin1String(".md")) || name == kTemplateName)
            continue;
        const auto size = it->file_size(entryError);
        const auto time = it->last_write_time(entryError);
        // A file whose size or time cannot be read is left out, yet its link status is still noted
        // below.
        if (!entryError)
            files.push_back({name, qint64(size), stamp(time)});
        // Once any link is seen, refresh() keeps walking instead of updating precisely.
        links = links || it->is_symlink(entryError);
    }
    // Sorted by name so update() can search m_listedOrder with lower_bound.
    std::sort(files.begin(), files.end(), [](const Listed &a, const Listed &b) { return a.name < b.name; });
    return files;
}

// One draft file as the listing sees it, or nothing when it is not a listed draft (any more).
std::optional<Listed> statDraft(const QString &draftsDir, const QString &name)
{
    // Refuses names with a slash, so a change reported inside a subfolder of the drafts folder is
    // not taken for a draft.
    if (!name.endsWith(QLatin1String(".md")) || name == kTemplateName || name.contains(QLatin1Char('/')))
        return std::nullopt;
    std::error_code ec;
    const fs::directory_entry entry(toPath(draftsDir + QLatin1Char('/') + name), ec);
    // A vanished or non-regular file gives nothing, which update() treats as removal.
    if (ec || !entry.is_regular_file(ec))
        return std::nullopt;
    const auto size = entry.file_size(ec);
    const auto time = entry.last_write_time(ec);
    if (ec)
        return std::nullopt;
    return Listed{name, qint64(size), stamp(time)};
}

// Names of the folders directly in the media folder (links to folders included).
QSet<QString> mediaFolders(const QString &mediaDir)
{
    QSet<QString> names;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(mediaDir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        // is_directory follows links, so a link to a folder also counts as an idea's media folder.
        if (it->is_directory(entryError))
            names.insert(nameOf(*it));
    }
    return names;
}

Json withMediaCount(Json record, int count)
{
    // The media members are set after the record's own; has_media is simply count > 0.
    record["has_media"] = count > 0;
    record["media_count"] = count;
    return record;
}

} // namespace

DraftListingCache::DraftListingCache(QString draftsDir, QString mediaDir, std::chrono::milliseconds racyMargin,
                                     LibraryWatcher *watcher)
    : m_draftsDir(QDir::cleanPath(draftsDir))
    , m_mediaDir(QDir::cleanPath(mediaDir))
    , m_racyMargin(racyMargin)
    , m_watcher(watcher)
{
    // Both folders are watched from construction so changes are reported from the first listing
    // on.
    watch(m_draftsDir);
    watch(m_mediaDir);
    if (m_watcher)
        m_changes = QObject::connect(m_watcher, &LibraryWatcher::libraryChanged, m_watcher,
                                     [this](const QString &path) { distrust(path); });
}

DraftListingCache::~DraftListingCache()
{
    QObject::disconnect(m_changes);
}

void DraftListingCache::distrust(const QString &path)
{
    // An empty path or either root folder means any entry may be stale: a full walk is forced and
    // every entry distrusted so each is re-checked.
    if (path.isEmpty() || path == m_draftsDir || path == m_mediaDir) { // lost events, a folder replaced
        m_walkNeeded = true;
        for (DraftEntry &entry : m_draftEntries)
            entry.trusted = false;
        for (MediaEntry &entry : m_mediaEntries)
            entry.trusted = false;
        return;
    }
    const QString draftsPrefix = m_draftsDir + QLatin1Char('/');
    const QString mediaPrefix = m_mediaDir + QLatin1Char('/');
    if (path.startsWith(draftsPrefix)) {
        // e.g. "/data/DRAFTS/idea.md" gives "idea.md"; a deeper path keeps its slash and statDraft
        // later refuses it.
        const QString name = path.mid(draftsPrefix.size());
        m_changedDrafts.insert(name);
        const auto entry = m_draftEntries.find(name);
        if (entry != m_draftEntries.end())
            entry->trusted = false;
    } else if (path.startsWith(mediaPrefix)) {
        // Only the first component names the idea, e.g. "<media>/idea/clips/a.mp4" marks "idea".
        const QString idea = path.mid(mediaPrefix.size()).section(QLatin1Char('/'), 0, 0);
        m_changedIdeas.insert(idea);
        const auto entry = m_mediaEntries.find(idea);
        if (entry != m_mediaEntries.end())
            entry->trusted = false;
    }
}

// Members that draftsJson(fields) accepts even when nothing is listed.
const QStringList &DraftListingCache::recordFields()
{
    static const QStringList fields{
        QStringLiteral("filename"),      QStringLiteral("title"),        QStringLiteral("status"),
        QStringLiteral("tags"),          QStringLiteral("date"),         QStringLiteral("has_scorecard"),
        QStringLiteral("is_scored"),     QStringLiteral("has_original_fragment"), QStringLiteral("is_uncertain"),
        QStringLiteral("content"),       QStringLiteral("content_hash"), QStringLiteral("modified"),
        QStringLiteral("created"),       QStringLiteral("has_media"),    QStringLiteral("media_count")};
    return fields;
}

void DraftListingCache::watch(const QString &folder)
{
    if (m_watcher)
        m_watcher->watchFolder(folder);
}

bool DraftListingCache::isSettled(qint64 mtime) const
{
    // A file written in the same instant could change again without its stamp moving, so only
    // older stamps are trusted: with a 2 s margin and a listing started at t = 100 s, a file
    // stamped 99 s is re-read next time, one stamped 97 s is trusted.
    return mtime < m_listingStarted - qint64(std::chrono::nanoseconds(m_racyMargin).count());
}

void DraftListingCache::refresh()
{
    // Polls first so changes the watcher holds are taken in before its generation is compared.
    if (m_watcher)
        m_watcher->poll();
    const bool watching = m_watcher && m_watcher->isActive();
    const quint64 generation = m_watcher ? m_watcher->generation() : 0;
    // An active watcher with no new generation means nothing changed, so the listing stands
    // without touching the disk.
    if (watching && m_builtGeneration == generation)
        return;
    // m_builtGeneration is 0 before the first build, so that case always walks.
    const bool precise = watching && m_builtGeneration && !m_walkNeeded && !m_draftLinks;
    const bool changed = precise ? update() : walk();
    m_walkNeeded = false;
    m_changedDrafts.clear();
    m_changedIdeas.clear();
    // rebuild also runs whenever m_builtGeneration is 0, which includes every call without a
    // watcher, so m_bytes is never left empty.
    if (changed || !m_builtGeneration)
        rebuild();
    m_builtGeneration = generation;
}

bool DraftListingCache::update()
{
    // isSettled measures mtimes against this start time.
    m_listingStarted = stamp(fs::file_time_type::clock::now());
    bool changed = false;
    QSet<QString> ideas = m_changedIdeas;
    for (const QString &name : std::as_const(m_changedDrafts)) {
        const std::optional<Listed> file = statDraft(m_draftsDir, name);
        // m_listedOrder is kept sorted, so lower_bound tells both whether the name is listed and
        // where it would go.
        const auto at = std::lower_bound(m_listedOrder.begin(), m_listedOrder.end(), name);
        const bool listed = at != m_listedOrder.end() && *at == name;
        bool keep = false;
        if (file) {
            std::error_code ec;
            // A draft found to be a link forces walks from the next refresh on.
            m_draftLinks = m_draftLinks || fs::is_symlink(toPath(m_draftsDir + QLatin1Char('/') + name), ec);
            DraftEntry &entry = m_draftEntries[name];
            changed = refreshDraft(entry, name, file->size, file->mtime) || changed;
            // A file that fails to parse stays cached, so it is not re-read while unchanged, but
            // it is not listed.
            keep = entry.record.has_value();
            // A touched draft rechecks its media count too, so a newly listed draft picks one up.
            ideas.insert(name.chopped(3));
        } else {
            m_draftEntries.remove(name);
        }
        if (keep && !listed)
            m_listedOrder.insert(at, name);
        else if (!keep && listed)
            m_listedOrder.erase(at);
        // Joining or leaving the listing is a change even when no record was re-read.
        changed = changed || keep != listed;
    }
    // Ideas without a listed draft are skipped; their media is counted once the draft is listed.
    for (const QString &idea : std::as_const(ideas)) {
        const auto entry = m_draftEntries.find(idea + QStringLiteral(".md"));
        if (entry == m_draftEntries.end() || !entry->record)
            continue;
        int count = 0;
        // A missing media folder drops its cache entry and gives a count of 0.
        if (QFileInfo(ideaMediaDirectory(m_mediaDir, idea + QStringLiteral(".md"))).isDir())
            count = refreshMedia(m_mediaEntries[idea], idea);
        else
            m_mediaEntries.remove(idea);
        changed = changed || entry->mediaCount != count;
        entry->mediaCount = count;
    }
    return changed;
}

void DraftListingCache::rebuild()
{
    ++m_builds;
    // Two bytes for the brackets plus each record's text and one separator, one more than used:
    // three 100-byte records reserve 305 and use 304, so appends never reallocate.
    qsizetype size = 2;
    DraftTally tally;
    tally.total = int(m_listedOrder.size());
    for (const QString &name : std::as_const(m_listedOrder)) {
        DraftEntry &entry = m_draftEntries[name];
        // Record text is reserialized only when missing or made with another media count.
        if (entry.textMediaCount != entry.mediaCount || entry.text.empty()) {
            entry.text = jsonBytes(withMediaCount(*entry.record, entry.mediaCount)).toStdString();
            entry.textMediaCount = entry.mediaCount;
        }
        size += qsizetype(entry.text.size()) + 1;
        // Scored and uncertain drafts are counted here so tally() needs no pass of its own.
        tally.scored += entry.record->value("is_scored", false) ? 1 : 0;
        tally.uncertain += entry.record->value("is_uncertain", false) ? 1 : 0;
    }
    QByteArray out;
    out.reserve(size);
    out += '[';
    for (const QString &name : std::as_const(m_listedOrder)) {
        const std::string &text = m_draftEntries[name].text;
        // Before the first record out holds only "[", so a comma precedes each later record.
        if (out.size() > 1)
            out += ',';
        out.append(text.data(), qsizetype(text.size()));
    }
    out += ']';
    m_bytes = std::move(out);
    // The derived bytes are dropped here and remade lazily from the new m_bytes by their getters.
    m_gzip.clear();
    m_tag.clear();
    m_selections.clear();
    m_tally = tally;
}

Json DraftListingCache::drafts()
{
    refresh();
    Json records = Json::array();
    for (const QString &name : std::as_const(m_listedOrder)) {
        const DraftEntry &entry = m_draftEntries[name];
        // Builds fresh objects on every call rather than reusing the cached text.
        records.push_back(withMediaCount(*entry.record, entry.mediaCount));
    }
    return records;
}

QByteArray DraftListingCache::draftsJson()
{
    refresh();
    return m_bytes;
}

QByteArray DraftListingCache::draftsGzip()
{
    refresh();
    if (m_gzip.isEmpty())
        m_gzip = http::gzipCompress(m_bytes);
    return m_gzip;
}

QByteArray DraftListingCache::draftsTag()
{
    refresh();
    // A quoted SHA-1 hex of the JSON listing, so any byte that changes the body changes the tag.
    if (m_tag.isEmpty())
        m_tag = '"' + QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha1).toHex() + '"';
    return m_tag;
}

QByteArray DraftListingCache::draftsJson(const QStringList &fields)
{
    refresh();
    // The members records have now, and the ones they always have (for an empty listing).
    QSet<QString> known(recordFields().cbegin(), recordFields().cend());
    if (!m_listedOrder.isEmpty()) {
        // Only the first listed record's members are added to the known set.
        for (const auto &member : m_draftEntries[m_listedOrder.first()].record->items())
            known.insert(qstr(member.key()));
    }
    for (const QString &field : fields) {
        if (!known.contains(field))
            throw std::invalid_argument(("Unknown field: " + field).toStdString());
    }
    QStringList sorted = fields;
    sorted.sort();
    sorted.removeDuplicates();
    // Sorted and deduplicated, so "title,tags" and "tags,title,title" share the cache key
    // "tags,title".
    const QString key = sorted.join(QLatin1Char(','));
    const auto found = m_selections.constFind(key);
    if (found != m_selections.cend())
        return *found;
    // The records' own member order, whatever order the request names them in.
    Json records = Json::array();
    const bool hasMedia = sorted.contains(QStringLiteral("has_media"));
    const bool mediaCount = sorted.contains(QStringLiteral("media_count"));
    for (const QString &name : std::as_const(m_listedOrder)) {
        const DraftEntry &entry = m_draftEntries[name];
        Json selected = Json::object();
        for (const auto &member : entry.record->items()) {
            if (sorted.contains(qstr(member.key())))
                selected[member.key()] = member.value();
        }
        // The media members come last, as in the full record.
        if (hasMedia)
            selected["has_media"] = entry.mediaCount > 0;
        if (mediaCount)
            selected["media_count"] = entry.mediaCount;
        records.push_back(std::move(selected));
    }
    // Cached until the next rebuild clears m_selections.
    return *m_selections.insert(key, jsonBytes(records));
}

DraftTally DraftListingCache::tally()
{
    refresh();
    return m_tally;
}

bool DraftListingCache::walk()
{
    ++m_walks;
    m_listingStarted = stamp(fs::file_time_type::clock::now());
    // listDraftFiles resets m_draftLinks on each walk, so removing the last link re-enables
    // precise updates.
    const std::vector<Listed> files = listDraftFiles(m_draftsDir, m_draftLinks);
    const QSet<QString> withMedia = mediaFolders(m_mediaDir);

    bool changed = false;
    QStringList order;
    QHash<QString, DraftEntry> keptDrafts;
    QHash<QString, MediaEntry> keptMedia;
    for (const Listed &file : files) {
        // take() moves cached entries out, so any not seen in this walk are dropped when the maps
        // are replaced.
        DraftEntry entry = m_draftEntries.take(file.name);
        changed = refreshDraft(entry, file.name, file.size, file.mtime) || changed;
        DraftEntry &kept = *keptDrafts.insert(file.name, std::move(entry));
        // Unparsable drafts keep their stamps but get no media count and no place in the order.
        if (!kept.record)
            continue;
        const QString idea = file.name.chopped(3);
        int count = 0;
        if (withMedia.contains(idea)) {
            MediaEntry media = m_mediaEntries.take(idea);
            count = refreshMedia(media, idea);
            keptMedia.insert(idea, std::move(media));
        }
        changed = changed || kept.mediaCount != count;
        kept.mediaCount = count;
        order << file.name;
    }
    // Removals show up here as a different order even when no kept entry changed.
    changed = changed || order != m_listedOrder;
    m_listedOrder = std::move(order);
    m_draftEntries = std::move(keptDrafts);
    m_mediaEntries = std::move(keptMedia);
    return changed;
}

bool DraftListingCache::refreshDraft(DraftEntry &entry, const QString &name, qint64 size, qint64 mtime)
{
    // Trusted with the same size and stamp: the cached record is reused without opening the file.
    if (entry.trusted && entry.size == size && entry.mtime == mtime)
        return false;
    ++m_parsedDrafts;
    entry.size = size;
    entry.mtime = mtime;
    // Trust is granted only to settled stamps, so a recent file is read again at its next check
    // even if unchanged.
    entry.trusted = isSettled(mtime);
    // Record and text are cleared before reading, so nothing stale survives a failed read.
    entry.record.reset();
    entry.text.clear();
    entry.record = readDraftRecord(m_draftsDir + QLatin1Char('/') + name, name);
    return true;
}

int DraftListingCache::refreshMedia(MediaEntry &entry, const QString &idea)
{
    // The cached count stands only when trusted and every recorded folder keeps its recorded
    // stamp, as adding or removing a file changes its folder's time.
    const bool unchanged = entry.trusted && std::all_of(entry.folders.begin(), entry.folders.end(), [](const auto &f) {
                               return modifiedAt(toPath(f.first)) == f.second;
                           });
    if (unchanged)
        return entry.count;

    // The same files countFilesRecursively counts: regular files (or links to them) at all
    // levels, without descending into linked folders. Each folder is watched before it is read,
    // so a file added meanwhile is either counted or reported.
    ++m_walkedMedia;
    const QString root = ideaMediaDirectory(m_mediaDir, idea + QStringLiteral(".md"));
    // Rebuilt from scratch, clearing the old folder list and count.
    entry = MediaEntry{};
    watch(root);
    const auto rootTime = modifiedAt(toPath(root));
    // A root whose time cannot be read is recorded as 0 and leaves the entry untrusted below.
    entry.folders.emplace_back(root, rootTime.value_or(0));
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    // Folders it may not read are skipped; other errors end the loop and leave the entry
    // untrusted.
    for (fs::recursive_directory_iterator it(toPath(root), options, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError)) {
            ++entry.count;
        } else if (it->is_directory(entryError) && !it->is_symlink(entryError)) {
            const QString folder = QFile::decodeName(QByteArray::fromStdString(it->path().native()));
            watch(folder);
            entry.folders.emplace_back(folder, stamp(it->last_write_time(entryError)));
        }
    }
    // Stamps may be negative (the file clock's epoch lies in the future), so absence is tested apart.
    entry.trusted = !ec && rootTime && std::all_of(entry.folders.begin(), entry.folders.end(),
                                                   [this](const auto &f) { return isSettled(f.second); });
    return entry.count;
}

} // namespace murvel
