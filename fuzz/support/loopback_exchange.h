#pragma once
#include <QByteArray>

namespace murvel::fuzz {

enum class SendingSide { EndAfterBytes, KeepOpen };

// Sends the bytes to 127.0.0.1:port on a fresh connection and returns what the server answered by
// the time it closed (or the deadline passed). Ending the sending side shows the server the end
// of its input, which raw requests need; a complete request with "Connection: close" keeps it open,
// since a server may take a half-closed connection for a client that went away.
QByteArray exchangeOverLoopback(quint16 port, const QByteArray &bytes, int deadlineMs = 2000,
                                SendingSide sendingSide = SendingSide::EndAfterBytes);

} // namespace murvel::fuzz
