#pragma once
#include <QFile>

namespace murvel::client {

// Flushes Qt's buffer and asks the operating system to put the file's bytes on disk.
// False when either step fails.
bool flushToDisk(QFile &file);

// How many times this process asked for bytes on disk: the cost the box store is built to keep
// low, watched by its tests.
quint64 diskFlushCount();

} // namespace murvel::client
