/*
 * Frames events for a server-sent event stream and builds the streaming reply, which keeps the
 * connection open with comment lines sent at a fixed interval until the stream is cancelled.
 */
#include "event_stream_reply.h"

#include <QTimer>

namespace murvel {

QByteArray sseFrame(const Json &event)
{
    return sseFrame(jsonBytes(event));
}

QByteArray sseFrame(const QByteArray &eventJson)
{
    return QByteArrayLiteral("data: ") + eventJson + QByteArrayLiteral("\n\n");
}

http::Response eventStreamReply(const std::shared_ptr<http::EventStream> &stream, int keepaliveMs)
{
    // Parented to the stream, so Qt deletes the timer together with the stream.
    auto *ticker = new QTimer(stream.get());
    ticker->setInterval(keepaliveMs);
    http::EventStream *raw = stream.get();
    QObject::connect(ticker, &QTimer::timeout, raw, [raw] { raw->send(QByteArrayLiteral(": keepalive\n\n")); });
    // Stops the keepalives once the stream is cancelled.
    QObject::connect(raw, &http::EventStream::cancelled, ticker, &QTimer::stop);
    ticker->start();

    http::Response reply;
    reply.status = 200;
    reply.headers.set("Content-Type", "text/event-stream");
    reply.headers.set("Cache-Control", "no-cache");
    reply.headers.set("Connection", "keep-alive");
    reply.stream = stream;
    // Compression stays off so each frame goes out as soon as it is sent.
    reply.allowCompression = false;
    return reply;
}

} // namespace murvel
