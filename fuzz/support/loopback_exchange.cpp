/*
 * Opens a fresh TCP connection to the local port, writes the given bytes, optionally half-closes
 * the sending side, then gathers whatever the server sends until it disconnects. Every wait shares
 * one deadline and pumps the Qt event loop in 5 ms slices, since the socket only makes progress
 * while events are processed.
 */
#include "loopback_exchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>

#include <sys/socket.h>

namespace murvel::fuzz {

QByteArray exchangeOverLoopback(quint16 port, const QByteArray &bytes, int deadlineMs, SendingSide sendingSide)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // One deadline spans connecting, writing and reading, so the whole exchange takes about
    // deadlineMs at most.
    const QDeadlineTimer deadline(deadlineMs);
    auto spinUntil = [&](const auto &done) {
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Checks the condition again, so the caller learns whether it held or the deadline ran
        // out.
        return done();
    };
    // No connection in time gives an empty reply, which looks the same as a server that sent
    // nothing.
    if (!spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    socket.write(bytes);
    // Also stops when the server drops the connection during the write, so unsent bytes do not
    // hold the wait until the deadline.
    spinUntil([&] { return socket.bytesToWrite() == 0 || socket.state() != QAbstractSocket::ConnectedState; });
    // A half close: the server sees the end of input but may still answer.
    if (sendingSide == SendingSide::EndAfterBytes && socket.state() == QAbstractSocket::ConnectedState)
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    QByteArray reply;
    // Reads on every pass so data is collected as it arrives; the wait ends only on disconnect or
    // deadline.
    spinUntil([&] {
        reply += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Picks up bytes that arrived during the last event pass.
    reply += socket.readAll();
    return reply;
}

} // namespace murvel::fuzz
