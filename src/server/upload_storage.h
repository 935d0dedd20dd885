#pragma once
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

namespace murvel {

// The name an uploaded file is stored under: the last path component ("/" and "\" both count),
// with every "/", "\" and ":" replaced by "_". Nothing when that is empty, begins with ".", holds a
// NUL character or is longer than a file name can be (255 UTF-8 bytes).
std::optional<QString> sanitizeUploadName(const QString &filename);

// The name itself when free in the directory, else stem + "_1" + extension, stem + "_2" + ...
QString freeUploadName(const QString &dir, const QString &name);

// Creates a directory with its parents and remembers the ones it created, so that an upload
// that fails afterwards can leave the tree as it found it.
class CreatedDirectories
{
public:
    bool make(const QString &path);
    // Removes the created directories again, deepest first, as far as they are still empty.
    void rollback();

private:
    QStringList m_created;
};

// Copies bytes [offset, offset + length) of `source` into a staging file in `stagingDir`, then
// moves it into `targetDir` under the first free name derived from `name` (renamed when both lie on
// one file system, copied otherwise). Returns the stored name. Nothing is left behind on failure;
// throws std::runtime_error with the reason.
QString storeByteRange(QFile &source, qint64 offset, qint64 length, const QString &stagingDir,
                       const QString &targetDir, const QString &name);

} // namespace murvel
