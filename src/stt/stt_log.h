#pragma once
#include <QString>

namespace murvel {

// "[stt_service <local time to the second>] <message>"
void sttLog(const QString &message);

} // namespace murvel
