/*
 * Turns a Response into its status line and header block, plus the body when it is held in memory,
 * choosing the framing from the request context. Stream replies get chunked framing on HTTP/1.1,
 * or end when the connection closes on HTTP/1.0. Every other reply gets a Content-Length taken
 * from the file range or from the possibly gzipped body. The handler's own framing headers are
 * dropped first, so this layer's values are the only ones; chunkFrame and kLastChunk frame stream
 * pieces afterwards, and reasonPhrase supplies the status text.
 */
#include "reply_encoder.h"
#include "compression.h"

namespace murvel::http {

namespace {

// 1xx, 204 and 304 carry no body, so they get neither a Content-Length nor body bytes.
bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

void addVary(Headers &headers)
{
    // Appends to an existing Vary rather than replacing it, and only once: e.g. "Origin" becomes
    // "Origin, Accept-Encoding", while "origin, accept-encoding" is left as it is.
    const QByteArray vary = headers.value("Vary");
    if (vary.isEmpty())
        headers.set("Vary", "Accept-Encoding");
    else if (!vary.toLower().contains("accept-encoding"))
        headers.set("Vary", vary + ", Accept-Encoding");
}

// Gzip for byte bodies of text-like types when the server allows it and the client accepts it.
void applyCompression(const Response &response, const ReplyContext &context, Headers &headers,
                      QByteArray &body)
{
    if (!context.compression || !response.allowCompression || response.file || response.stream
        || body.size() < kMinCompressibleSize || headers.contains("Content-Encoding")
        || !isCompressibleType(headers.value("Content-Type")))
        return;
    // Vary is added before the client's Accept-Encoding is checked, because the reply differs for
    // clients that accept gzip and caches must key on that; a gzip result no smaller than the
    // input is dropped.
    addVary(headers);
    if (!acceptsGzip(context.acceptEncoding))
        return;
    QByteArray compressed = gzipCompress(body);
    if (compressed.size() >= body.size())
        return;
    body = std::move(compressed);
    headers.set("Content-Encoding", "gzip");
}

} // namespace

EncodedReply encodeReply(const Response &response, const ReplyContext &context)
{
    EncodedReply out;
    Headers headers = response.headers;
    headers.remove("Content-Length");
    headers.remove("Transfer-Encoding");
    const bool hasBody = statusHasBody(response.status);
    // HEAD still gets the headers a GET would, Content-Length included, but no body bytes.
    out.sendsBody = hasBody && !context.head;

    QByteArray body = response.body;
    if (response.stream && hasBody) {
        if (context.http10) {
            headers.set("Connection", "close"); // the body ends when the connection does
        } else {
            headers.set("Transfer-Encoding", "chunked");
            out.chunked = true;
        }
    } else {
        // For non-stream replies the Connection header comes from the context alone: close when
        // the connection ends, and keep-alive announced only to HTTP/1.0 clients, for whom it is
        // not the default.
        headers.remove("Connection");
        if (!context.keepAlive)
            headers.set("Connection", "close");
        else if (context.http10)
            headers.set("Connection", "keep-alive");
        if (hasBody) {
            applyCompression(response, context, headers, body);
            const qint64 length = response.file ? response.file->length : body.size();
            headers.set("Content-Length", QByteArray::number(length));
        }
    }
    if (out.sendsBody && !response.file && !response.stream)
        out.body = std::move(body);
    out.chunked = out.chunked && out.sendsBody;

    QByteArray &head = out.head;
    head.reserve(256);
    head += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const Headers::Field &field : headers.fields())
        head += field.first + ": " + field.second + "\r\n";
    head += "\r\n";
    return out;
}

QByteArray chunkFrame(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "Status";
    }
}

} // namespace murvel::http
