/*
 * Half-closes the TCP socket for sending through the platform's shutdown() call, and does nothing
 * when the socket has no descriptor.
 */
#include "socket_shutdown.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace murvel::http {

void shutdownSending(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd == -1)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
}

} // namespace murvel::http
