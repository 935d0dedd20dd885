/*
 * Prints one console line tagged with the service name and the local time, cut to 19 characters so
 * it ends at whole seconds.
 */
#include "stt_log.h"

#include "common/console.h"

#include <QDateTime>

namespace murvel {

void sttLog(const QString &message)
{
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).left(19);
    consoleLine(QStringLiteral("[stt_service ") + now + QStringLiteral("] ") + message);
}

} // namespace murvel
