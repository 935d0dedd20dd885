#include "box.h"

#include "common/atomic_file.h"
#include "common/console.h"
#include "durable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace murvel::client {
namespace {
constexpr int kCompactionMinObsolete = 60;
constexpr double kCompactionObsoleteShare = 0.15;
// A few rewrites of a large value (the drafts listing runs to megabytes) make a log of mostly
// obsolete bytes long before they make many obsolete frames.
constexpr qint64 kCompactionMinObsoleteBytes = 4 << 20;
constexpr qint64 kWholeLogReadSlack = 8 << 20;

std::runtime_error boxError(const QString &text) { return std::runtime_error(text.toStdString()); }

// A file beside the box that does not exist yet, named after the box and the time.
QString droppedBytesPath(const QString &dir, const QString &name)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString path = QDir(dir).filePath(name + QStringLiteral(".dropped-") + stamp + QStringLiteral(".bin"));
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = QDir(dir).filePath(name + QStringLiteral(".dropped-") + stamp + QLatin1Char('-') + QString::number(n)
                                  + QStringLiteral(".bin"));
    return path;
}
} // namespace

Box::Box(const QString &dir, const QString &name) : m_dir(dir), m_name(name.toLower())
{
    if (m_dir.endsWith(QLatin1Char('\\')))
        m_dir.chop(1);
    if (!QDir().mkpath(m_dir))
        throw boxError(QStringLiteral("Cannot create the box folder ") + m_dir);
    lock();
    try {
        prepareFiles();
        openDataFile();
        load();
    } catch (...) {
        close();
        throw;
    }
}

Box::~Box() { close(); }

QString Box::dataPath() const { return QDir(m_dir).filePath(m_name + QLatin1String(kDataExtension)); }

QString Box::lockPath() const { return QDir(m_dir).filePath(m_name + QStringLiteral(".lock")); }

void Box::lock()
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead owner makes the lock stale, never its age: a box may stay open for days.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        throw boxError(QStringLiteral("Box ") + m_name + QStringLiteral(" is in use by another process"));
    }
}

void Box::prepareFiles()
{
    const bool hasData = QFileInfo::exists(dataPath());
    const bool hasCompaction = QFileInfo::exists(compactionPath());
    if (hasData && hasCompaction) {
        QFile::remove(compactionPath());
    } else if (hasCompaction) {
        consoleLine(QStringLiteral("Restoring compacted file."));
        if (!QFile::rename(compactionPath(), dataPath()))
            throw boxError(QStringLiteral("Cannot restore the compacted file of box ") + m_name);
    }
}

void Box::openDataFile()
{
    m_file.setFileName(dataPath());
    if (!m_file.open(QIODevice::ReadWrite))
        throw boxError(QStringLiteral("Cannot open box ") + m_name + QStringLiteral(": ") + m_file.errorString());
}

void Box::load()
{
    m_entries.clear();
    m_obsolete = 0;
    m_obsoleteBytes = 0;
    if (!m_file.seek(0))
        throw boxError(QStringLiteral("Cannot read box ") + m_name);
    const QByteArray data = m_file.readAll();
    qint64 offset = 0;
    while (offset < data.size()) {
        // Values are decoded when they are read; here they are only checked.
        FrameRead read = decodeFrame(data, offset, false);
        if (read.status == FrameRead::Bad) {
            recover(data, offset);
            break;
        }
        apply(std::move(read.frame.key), read.frame.deletion, offset, read.length);
        offset += read.length;
    }
    m_appendAt = offset;
}

// Keeps the bytes from the first bad frame on in a file of their own, so queued captures can
// still be recovered by hand, and cuts the log there.
void Box::recover(const QByteArray &data, qint64 offset)
{
    const QString keptIn = droppedBytesPath(m_dir, m_name);
    try {
        writeFileAtomic(keptIn, data.mid(offset));
    } catch (const std::exception &e) {
        throw boxError(QStringLiteral("Box ") + m_name + QStringLiteral(" is damaged and its damaged part could not be saved: ")
                       + QString::fromUtf8(e.what()));
    }
    consoleLine(QStringLiteral("Recovering corrupted box. %1 dropped bytes of %2 copied to %3")
                    .arg(data.size() - offset)
                    .arg(m_name, keptIn));
    if (!m_file.resize(offset) || !flushToDisk(m_file))
        throw boxError(QStringLiteral("Cannot truncate box ") + m_name + QStringLiteral(": ") + m_file.errorString());
}

void Box::apply(BoxKey &&key, bool deletion, qint64 offset, quint32 length)
{
    // Queue keys grow with time, so a new key usually belongs at the end: no search then.
    if (!deletion && (m_entries.empty() || std::prev(m_entries.end())->first < key)) {
        m_entries.emplace_hint(m_entries.end(), std::move(key), Entry{offset, length});
        return;
    }
    const auto it = m_entries.lower_bound(key);
    if (it == m_entries.end() || key < it->first) {
        if (deletion)
            m_obsoleteBytes += length;
        else
            m_entries.emplace_hint(it, std::move(key), Entry{offset, length});
        return;
    }
    ++m_obsolete;
    m_obsoleteBytes += it->second.length;
    if (deletion) {
        m_obsoleteBytes += length;
        m_entries.erase(it);
    } else {
        it->second = Entry{offset, length};
    }
}

std::optional<QString> Box::get(const QString &key) const
{
    const auto it = m_entries.find(BoxKey(key));
    if (it == m_entries.end())
        return std::nullopt;
    const FrameRead read = decodeFrame(frameBytes(it->second), 0);
    if (read.status != FrameRead::Good)
        throw boxError(QStringLiteral("Cannot read box ") + m_name + QStringLiteral(": the log changed on disk"));
    if (read.frame.value.typeId() != QMetaType::QString)
        return std::nullopt;
    return read.frame.value.toString();
}

// One read of the whole log costs far less than one read per frame, unless obsolete copies of
// large values make up most of it.
QByteArray Box::liveFrames(const std::vector<Entry *> &live) const
{
    qint64 liveBytes = 0;
    for (const Entry *entry : live)
        liveBytes += entry->length;
    QByteArray frames;
    frames.reserve(liveBytes);
    if (m_appendAt > 2 * liveBytes + kWholeLogReadSlack) {
        for (const Entry *entry : live)
            frames += frameBytes(*entry);
        return frames;
    }
    const QByteArray log = m_file.seek(0) ? m_file.read(m_appendAt) : QByteArray();
    if (log.size() != m_appendAt)
        throw boxError(QStringLiteral("Cannot read box ") + m_name + QStringLiteral(": Unexpected EOF."));
    for (const Entry *entry : live)
        frames.append(log.constData() + entry->offset, entry->length);
    return frames;
}

QByteArray Box::frameBytes(const Entry &entry) const
{
    if (!m_file.seek(entry.offset))
        throw boxError(QStringLiteral("Cannot read box ") + m_name + QStringLiteral(": Unexpected EOF."));
    QByteArray frame = m_file.read(entry.length);
    if (frame.size() != qsizetype(entry.length))
        throw boxError(QStringLiteral("Cannot read box ") + m_name + QStringLiteral(": Unexpected EOF."));
    return frame;
}

bool Box::contains(const QString &key) const { return m_entries.count(BoxKey(key)) > 0; }

QStringList Box::keys() const
{
    QStringList out;
    for (const auto &[key, entry] : m_entries)
        if (const QString *text = std::get_if<QString>(&key))
            out << *text;
    return out;
}

void Box::put(const QString &key, const QString &value) { write({Change{key, value}}); }

void Box::putAll(const std::vector<std::pair<QString, QString>> &entries)
{
    std::vector<Change> changes;
    for (const auto &[key, value] : entries)
        changes.push_back(Change{key, value});
    write(changes);
}

void Box::remove(const QString &key)
{
    if (contains(key))
        write({Change{key, std::nullopt}});
}

void Box::removeDeferred(const QString &key)
{
    if (contains(key))
        write({Change{key, std::nullopt}}, Durability::deferred);
}

void Box::sync()
{
    if (!m_deferred)
        return;
    if (!flushToDisk(m_file))
        throw boxError(QStringLiteral("Cannot write box ") + m_name + QStringLiteral(": ") + m_file.errorString());
    m_deferred = false;
    compactIfDue();
}

void Box::write(const std::vector<Change> &changes, Durability durability)
{
    if (!isOpen())
        throw boxError(QStringLiteral("Box ") + m_name + QStringLiteral(" is closed"));
    QByteArray bytes;
    std::vector<std::pair<qint64, quint32>> placed;
    for (const Change &change : changes) {
        const QByteArray frame = encodeTextFrame(change.key, change.value ? &*change.value : nullptr);
        placed.emplace_back(m_appendAt + bytes.size(), quint32(frame.size()));
        bytes += frame;
    }
    const bool durable = durability == Durability::now;
    // Even a deferred write leaves Qt's buffer, so only the disk is still to come.
    if (!m_file.seek(m_appendAt) || m_file.write(bytes) != bytes.size() || !m_file.flush()
        || (durable && !flushToDisk(m_file))) {
        const QString reason = m_file.errorString();
        m_file.resize(m_appendAt);
        throw boxError(QStringLiteral("Cannot write box ") + m_name + QStringLiteral(": ") + reason);
    }
    m_appendAt += bytes.size();
    m_deferred = !durable;
    for (size_t i = 0; i < changes.size(); ++i)
        apply(BoxKey(changes[i].key), !changes[i].value, placed[i].first, placed[i].second);
    if (durable)
        compactIfDue();
}

void Box::compactIfDue()
{
    const bool manyFrames = m_obsolete > kCompactionMinObsolete && m_obsolete > kCompactionObsoleteShare * double(m_entries.size());
    const bool manyBytes = m_obsoleteBytes > kCompactionMinObsoleteBytes && m_obsoleteBytes > m_appendAt - m_obsoleteBytes;
    if (!manyFrames && !manyBytes)
        return;
    // The write itself is already durable; a failed compaction leaves the log as it was.
    try {
        compact();
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] ") + QString::fromUtf8(e.what()));
    }
}

// Copies the live frames in file order into the compaction file and puts it in place of the log.
// The log is replaced by one rename, so a crash leaves either the old log (and a stray compaction
// file, dropped at the next open) or the new one.
void Box::compact()
{
    std::vector<Entry *> live;
    for (auto &[key, entry] : m_entries)
        live.push_back(&entry);
    std::sort(live.begin(), live.end(), [](const Entry *a, const Entry *b) { return a->offset < b->offset; });

    QByteArray compacted;
    try {
        compacted = liveFrames(live);
    } catch (const std::exception &) {
        throw boxError(QStringLiteral("Could not compact box: Unexpected EOF."));
    }
    QFile out(compactionPath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(compacted) != compacted.size()
        || !flushToDisk(out))
        throw boxError(QStringLiteral("Could not compact box: ") + out.errorString());
    out.close();
    m_file.close();

    std::error_code failed;
    std::filesystem::rename(compactionPath().toStdU16String(), dataPath().toStdU16String(), failed);
    openDataFile();
    if (failed) {
        QFile::remove(compactionPath());
        throw boxError(QStringLiteral("Could not compact box: ") + QString::fromStdString(failed.message()));
    }
    qint64 offset = 0;
    for (Entry *entry : live) {
        entry->offset = offset;
        offset += entry->length;
    }
    m_appendAt = offset;
    m_obsolete = 0;
    m_obsoleteBytes = 0;
    m_deferred = false;
}

void Box::close()
{
    if (m_file.isOpen()) {
        if (m_deferred && !flushToDisk(m_file))
            consoleLine(QStringLiteral("[--] Box ") + m_name + QStringLiteral(": deferred removals may not be on disk: ")
                        + m_file.errorString());
        m_deferred = false;
        m_file.close();
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

} // namespace murvel::client
