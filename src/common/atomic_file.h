#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace murvel {

// Writes the file through a temporary file in the same directory and renames it over the old one,
// so a crash or a full disk never leaves half a file. Throws std::runtime_error on failure.
void writeFileAtomic(const QString &path, const QByteArray &data);

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString &path);

} // namespace murvel
