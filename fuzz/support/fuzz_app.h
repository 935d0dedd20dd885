#pragma once
#include <QByteArray>
#include <QString>

namespace murvel::fuzz {

// The one QCoreApplication of a fuzz process (the HTTP layer and timers need an event loop).
void ensureApp();

// A folder that lives as long as the process; removed at exit.
QString scratchDir();

// The first line of a fuzz input (without its newline) and everything after it.
struct Split
{
    QByteArray head;
    QByteArray rest;
};
Split splitFirstLine(const QByteArray &data);

} // namespace murvel::fuzz
