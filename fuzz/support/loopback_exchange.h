#pragma once
#include <QByteArray>

namespace murvel::fuzz {

// Sends the bytes to 127.0.0.1:port on a fresh connection, ends the sending side, and returns
// what the server answered by the time it closed (or the deadline passed).
QByteArray exchangeOverLoopback(quint16 port, const QByteArray &bytes, int deadlineMs = 2000);

} // namespace murvel::fuzz
