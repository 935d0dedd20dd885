#pragma once
#include <QString>

namespace murvel {

// "[<module> <local time to the second>] <message>" on the console.
void moduleLog(const char *module, const QString &message);

} // namespace murvel
