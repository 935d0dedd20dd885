#pragma once
#include "common/json.h"
#include "headers.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace murvel::http {

// An open reply body that the server writes as events arrive (server-sent events). The connection
// holds it while the client is connected; a producer keeps a std::weak_ptr or listens to
// cancelled() and stops sending.
class EventStream : public QObject
{
    Q_OBJECT
public:
    // Queues bytes for the client; ignored once the stream is closed or cancelled.
    void send(const QByteArray &bytes);
    // Ends the reply from the server side.
    void close();
    bool isOpen() const { return m_open; }
    bool isCancelled() const { return m_cancelled; }

    // Used by the connection. markCancelled() emits cancelled() once and drops what is pending.
    QByteArray takePending();
    void markCancelled();

signals:
    void cancelled();     // the client went away or the server closed the connection
    void dataQueued();
    void closeRequested();

private:
    QByteArray m_pending;
    bool m_open = true;
    bool m_cancelled = false;
};

// A byte range of a file, streamed with back-pressure, never read whole.
struct FileBody
{
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
};

struct Response
{
    int status = 200;
    Headers headers;
    QByteArray body;
    std::optional<FileBody> file;
    std::shared_ptr<EventStream> stream;
    bool allowCompression = true; // also needs a compressible Content-Type and an accepting client

    static Response json(const Json &value, int status = 200);
    static Response error(int status, const QString &message); // {"error": message}
    static Response text(int status, const QByteArray &body,
                         const QByteArray &contentType = "text/plain; charset=utf-8");
    static Response unauthorized(); // 401 {"error": "Unauthorized"}
};

} // namespace murvel::http
