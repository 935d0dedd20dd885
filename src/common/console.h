#pragma once
#include <QString>
#include <functional>

namespace murvel {

// Console lines of the server. They go to standard output; tests install a sink to read them.
void consoleLine(const QString &line);

using ConsoleSink = std::function<void(const QString &)>;
// Replaces the sink (an empty function restores standard output) and returns the previous one.
ConsoleSink setConsoleSink(ConsoleSink sink);

} // namespace murvel
