/*
 * Formats and writes the job code's module-tagged, time-stamped console lines.
 */
#include "job_log.h"

#include "common/console.h"

#include <QDateTime>

namespace murvel {

void moduleLog(const char *module, const QString &message)
{
    // Cutting to 19 characters drops the milliseconds.
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).left(19);
    consoleLine(QLatin1Char('[') + QLatin1String(module) + QLatin1Char(' ') + now + QStringLiteral("] ") + message);
}

} // namespace murvel
