#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

class QSaveFile;

namespace murvel {

// Commits only when every byte reached the file. Qt 6.4's QSaveFile::commit() ignores a failed
// flush of its write buffer (a full disk) and would put a cut or empty file in place of the old one.
bool commitWhole(QSaveFile &file);

// Writes the file through a temporary file in the same directory and renames it over the old one,
// so a crash or a full disk never leaves half a file. Throws std::runtime_error on failure.
void writeFileAtomic(const QString &path, const QByteArray &data);

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString &path);

} // namespace murvel
