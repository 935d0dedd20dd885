#pragma once
#include "box_frame.h"

#include <QFile>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace murvel::client {

// One box: an append-only log of frames in `<dir>/<name>.box`, held under `<name>.lock` while open.
// The index is in memory, a value is read from the log when asked for (the log may hold many
// obsolete copies of a large value, which memory should not); every write is appended in one piece
// and made durable before it counts, except a deferred removal, which reaches the file at once (a
// crash of the program keeps it) and the disk at the next sync() or durable write.
class Box
{
public:
    // Opens the box (restoring or dropping a compaction file, recovering a damaged log); throws
    // std::runtime_error when it cannot be opened, also when another process holds it.
    Box(const QString &dir, const QString &name);
    ~Box();
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    static constexpr const char *kDataExtension = ".box";

    const QString &name() const { return m_name; }
    QString dataPath() const;
    QString compactionPath() const { return dataPath() + QLatin1Char('c'); }
    QString lockPath() const;

    std::optional<QString> get(const QString &key) const;
    bool contains(const QString &key) const;
    // Text keys in ascending order.
    QStringList keys() const;
    // Live keys of every kind.
    int size() const { return int(m_entries.size()); }
    int obsoleteCount() const { return m_obsolete; }
    // Bytes of the log held by replaced values and removals.
    qint64 obsoleteBytes() const { return m_obsoleteBytes; }

    // Throws std::invalid_argument for a key over 255 UTF-8 bytes, std::runtime_error when the
    // write fails (the box then stays as it was).
    void put(const QString &key, const QString &value);
    void remove(const QString &key);
    // Appends the removal without waiting for the disk; sync() makes it durable.
    void removeDeferred(const QString &key);
    // Makes the deferred removals durable (and compacts when due). Throws std::runtime_error when
    // the disk refuses; the removals then stay written but not yet durable.
    void sync();
    bool hasDeferredWrites() const { return m_deferred; }
    // Several puts in one append.
    void putAll(const std::vector<std::pair<QString, QString>> &entries);

    // Rewrites the log with one frame per live key (also done on its own after writes).
    void compact();

    void close();
    bool isOpen() const { return m_file.isOpen(); }

private:
    // Where a live key's frame is in the log.
    struct Entry
    {
        qint64 offset = 0;
        quint32 length = 0;
    };
    struct Change
    {
        QString key;
        std::optional<QString> value;
    };

    void prepareFiles();
    void lock();
    void load();
    void recover(const QByteArray &data, qint64 offset);
    void apply(BoxKey &&key, bool deletion, qint64 offset, quint32 length);
    enum class Durability { now, deferred };
    void write(const std::vector<Change> &changes, Durability durability = Durability::now);
    void compactIfDue();
    void openDataFile();

    QString m_dir;
    QString m_name;
    // The frame's bytes as they are in the log; throws std::runtime_error when they cannot be read.
    QByteArray frameBytes(const Entry &entry) const;
    // The live frames' bytes in the given (file) order.
    QByteArray liveFrames(const std::vector<Entry *> &live) const;

    // Mutable: reading a value moves the file position.
    mutable QFile m_file;
    bool m_deferred = false;
    std::unique_ptr<QLockFile> m_lock;
    std::map<BoxKey, Entry> m_entries;
    qint64 m_appendAt = 0;
    int m_obsolete = 0;
    qint64 m_obsoleteBytes = 0;
};

} // namespace murvel::client
