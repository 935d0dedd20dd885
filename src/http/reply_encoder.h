#pragma once
#include "response.h"

#include <QByteArray>

namespace murvel::http {

// What the connection knows about the request a reply answers.
struct ReplyContext
{
    bool head = false;        // HEAD: the header block only
    bool http10 = false;      // no chunked framing; keep-alive must be announced
    bool keepAlive = true;    // the connection stays open after this reply
    bool compression = false; // the server's gzip switch
    QByteArray acceptEncoding;
};

struct EncodedReply
{
    QByteArray head;      // status line and header block, blank line included
    QByteArray body;      // byte body as sent (empty for HEAD, file and stream replies)
    bool sendsBody = true; // false for HEAD and for statuses that carry no body
    bool chunked = false; // a stream framed as chunks (HTTP/1.1)
};

// Builds what goes on the wire for a reply: the handler's headers in order, then the framing
// headers this layer owns (Content-Length or Transfer-Encoding, Content-Encoding and Vary when
// gzip applies, Connection).
EncodedReply encodeReply(const Response &response, const ReplyContext &context);

// One piece of a chunked body.
QByteArray chunkFrame(const QByteArray &data);
inline constexpr char kLastChunk[] = "0\r\n\r\n";

QByteArray reasonPhrase(int status);

} // namespace murvel::http
