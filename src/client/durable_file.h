#pragma once
#include <QFile>

namespace murvel::client {

// Flushes Qt's buffer and asks the operating system to put the file's bytes on disk.
// False when either step fails.
bool flushToDisk(QFile &file);

} // namespace murvel::client
