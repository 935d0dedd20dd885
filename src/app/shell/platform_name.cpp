/*
 * Maps Qt's kernel type to a lower-case platform word, turning "winnt" into "windows" and "darwin"
 * into "macos", and derives the display name from that word.
 */
#include "app/shell/platform_name.h"

#include <QSysInfo>

namespace murvel::app {

QString platformName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macos");
    return kernel.isEmpty() ? QStringLiteral("unknown") : kernel;
}

QString platformDisplayName()
{
    const QString name = platformName();
    if (name == QLatin1String("macos"))
        return QStringLiteral("macOS");
    if (name == QLatin1String("freebsd"))
        return QStringLiteral("FreeBSD");
    // Any other word gets its first letter capitalised, so "linux" gives "Linux" and "unknown"
    // gives "Unknown".
    return name.left(1).toUpper() + name.mid(1);
}

} // namespace murvel::app
