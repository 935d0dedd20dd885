#pragma once
#include <QString>

namespace murvel::app {

// The operating system as a lower-case word for file names and logs ("linux", "windows", "macos").
QString platformName();
// The same for people to read ("Linux", "Windows", "macOS").
QString platformDisplayName();

} // namespace murvel::app
