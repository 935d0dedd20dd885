#pragma once

class QTcpSocket;

namespace murvel::http {

// Ends our sending direction (a TCP FIN) while the socket stays open for reading, so a client
// still sending can finish and read our last reply before the connection is dropped.
// QTcpSocket has no half-close of its own.
void shutdownSending(QTcpSocket *socket);

} // namespace murvel::http
