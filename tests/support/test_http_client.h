#pragma once
#include "common/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace murvel::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpReply
{
    int status = 0;
    HeaderList headers;
    QByteArray body; // as sent: chunked framing removed, content encoding kept

    // The first header of that name (any case), or an empty array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The body as JSON; a discarded value when it is not JSON.
    Json json() const;
};

// A small HTTP/1.1 client for tests. The server under test runs on the same event loop, so every
// wait spins that loop instead of blocking the thread.
class TestHttpClient
{
public:
    explicit TestHttpClient(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));
    ~TestHttpClient();
    TestHttpClient(TestHttpClient &&) noexcept;
    TestHttpClient &operator=(TestHttpClient &&) noexcept;

    // One request on the client's keep-alive connection (reconnects when it was closed); interim
    // 1xx replies are skipped. A failed exchange returns status 0.
    HttpReply request(const QByteArray &method, const QByteArray &target, const HeaderList &headers = {},
                      const QByteArray &body = {}, int timeoutMs = 10000);
    HttpReply get(const QByteArray &target, const HeaderList &headers = {});
    HttpReply postJson(const QByteArray &target, const Json &body, const HeaderList &headers = {});

    // Raw access for protocol tests.
    bool connectToServer(int timeoutMs = 5000);
    void sendRaw(const QByteArray &bytes);
    // Hands the bytes over `pieceSize` at a time, each flushed before the next (0: all at once).
    // False when the connection broke first.
    bool sendInPieces(const QByteArray &bytes, int pieceSize);
    // The next reply: Content-Length, chunked or close-delimited body; a 1xx reply is returned on
    // its own. Nothing when no whole reply arrives in time.
    std::optional<HttpReply> readReply(int timeoutMs = 10000, bool forHead = false);
    bool waitForDisconnected(int timeoutMs = 5000);
    bool isConnected() const;
    // Drops the connection from the client side.
    void close();
    qint64 bytesToWrite() const;
    // Everything received and not yet parsed, after letting bytes arrive for waitMs.
    QByteArray readAvailable(int waitMs);
    // Sends are flushed; false when the connection broke first.
    bool waitForBytesWritten(int timeoutMs = 10000);

private:
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    void absorb();

    quint16 m_port;
    QString m_host;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
};

} // namespace murvel::test

using murvel::test::HttpReply;
using murvel::test::TestHttpClient;
