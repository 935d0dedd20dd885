#include "draft_listing_cache.h"

#include "idea_files.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <filesystem>

namespace murvel {
namespace {

namespace fs = std::filesystem;

const QString kTemplateName = QStringLiteral("000_TEMPLATE.md");

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString nameOf(const fs::directory_entry &entry)
{
    return QFile::decodeName(QByteArray::fromStdString(entry.path().filename().native()));
}

qint64 stamp(fs::file_time_type time)
{
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

std::optional<qint64> modifiedAt(const fs::path &path)
{
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    return ec ? std::nullopt : std::optional<qint64>(stamp(time));
}

struct Listed
{
    QString name;
    qint64 size;
    qint64 mtime;
};

// The ".md" files directly in the drafts folder (links to files included), by name.
std::vector<Listed> listDraftFiles(const QString &draftsDir)
{
    std::vector<Listed> files;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(draftsDir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const QString name = nameOf(*it);
        if (!name.endsWith(QLatin1String(".md")) || name == kTemplateName)
            continue;
        const auto size = it->file_size(entryError);
        const auto time = it->last_write_time(entryError);
        if (!entryError)
            files.push_back({name, qint64(size), stamp(time)});
    }
    std::sort(files.begin(), files.end(), [](const Listed &a, const Listed &b) { return a.name < b.name; });
    return files;
}

// Names of the folders directly in the media folder (links to folders included).
QSet<QString> mediaFolders(const QString &mediaDir)
{
    QSet<QString> names;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(mediaDir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->is_directory(entryError))
            names.insert(nameOf(*it));
    }
    return names;
}

} // namespace

DraftListingCache::DraftListingCache(QString draftsDir, QString mediaDir, std::chrono::milliseconds racyMargin)
    : m_draftsDir(std::move(draftsDir))
    , m_mediaDir(std::move(mediaDir))
    , m_racyMargin(racyMargin)
{
}

bool DraftListingCache::isSettled(qint64 mtime) const
{
    return mtime < m_listingStarted - qint64(std::chrono::nanoseconds(m_racyMargin).count());
}

namespace {

Json withMediaCount(Json record, int count)
{
    record["has_media"] = count > 0;
    record["media_count"] = count;
    return record;
}

} // namespace

Json DraftListingCache::drafts()
{
    Json records = Json::array();
    walk([&records](DraftEntry &entry, int count) { records.push_back(withMediaCount(*entry.record, count)); });
    return records;
}

QByteArray DraftListingCache::draftsJson()
{
    QByteArray out("[");
    walk([&out](DraftEntry &entry, int count) {
        if (entry.textMediaCount != count || entry.text.empty()) {
            entry.text = jsonBytes(withMediaCount(*entry.record, count)).toStdString();
            entry.textMediaCount = count;
        }
        if (out.size() > 1)
            out += ',';
        out.append(entry.text.data(), qsizetype(entry.text.size()));
    });
    out += ']';
    return out;
}

void DraftListingCache::walk(const std::function<void(DraftEntry &, int)> &visit)
{
    m_listingStarted = stamp(fs::file_time_type::clock::now());
    const std::vector<Listed> files = listDraftFiles(m_draftsDir);
    const QSet<QString> withMedia = mediaFolders(m_mediaDir);

    QHash<QString, DraftEntry> keptDrafts;
    QHash<QString, MediaEntry> keptMedia;
    for (const Listed &file : files) {
        DraftEntry entry = m_draftEntries.take(file.name);
        refreshDraft(entry, file.name, file.size, file.mtime);
        DraftEntry &kept = *keptDrafts.insert(file.name, std::move(entry));
        if (!kept.record)
            continue;
        const QString idea = file.name.chopped(3);
        int count = 0;
        if (withMedia.contains(idea)) {
            MediaEntry media = m_mediaEntries.take(idea);
            count = refreshMedia(media, idea);
            keptMedia.insert(idea, std::move(media));
        }
        visit(kept, count);
    }
    m_draftEntries = std::move(keptDrafts);
    m_mediaEntries = std::move(keptMedia);
}

void DraftListingCache::refreshDraft(DraftEntry &entry, const QString &name, qint64 size, qint64 mtime)
{
    if (entry.trusted && entry.size == size && entry.mtime == mtime)
        return;
    ++m_parsedDrafts;
    entry.size = size;
    entry.mtime = mtime;
    entry.trusted = isSettled(mtime);
    entry.record.reset();
    entry.text.clear();
    entry.record = readDraftRecord(m_draftsDir + QLatin1Char('/') + name, name);
}

int DraftListingCache::refreshMedia(MediaEntry &entry, const QString &idea)
{
    const bool unchanged = entry.trusted && std::all_of(entry.folders.begin(), entry.folders.end(), [](const auto &f) {
                               return modifiedAt(toPath(f.first)) == f.second;
                           });
    if (unchanged)
        return entry.count;

    // The same files countFilesRecursively counts: regular files (or links to them) at all
    // levels, without descending into linked folders.
    ++m_walkedMedia;
    const QString root = ideaMediaDirectory(m_mediaDir, idea + QStringLiteral(".md"));
    entry = MediaEntry{};
    const auto rootTime = modifiedAt(toPath(root));
    entry.folders.emplace_back(root, rootTime.value_or(0));
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(toPath(root), options, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError)) {
            ++entry.count;
        } else if (it->is_directory(entryError) && !it->is_symlink(entryError)) {
            entry.folders.emplace_back(QFile::decodeName(QByteArray::fromStdString(it->path().native())),
                                       stamp(it->last_write_time(entryError)));
        }
    }
    // Stamps may be negative (the file clock's epoch lies in the future), so absence is tested apart.
    entry.trusted = !ec && rootTime && std::all_of(entry.folders.begin(), entry.folders.end(),
                                                   [this](const auto &f) { return isSettled(f.second); });
    return entry.count;
}

} // namespace murvel
