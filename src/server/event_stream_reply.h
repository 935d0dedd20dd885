#pragma once
#include "common/json.h"
#include "http/response.h"

#include <memory>

namespace murvel {

// One event as the stream frames it: "data: " + JSON + "\n\n".
QByteArray sseFrame(const Json &event);
// The same frame around an event already encoded as JSON text.
QByteArray sseFrame(const QByteArray &eventJson);

// A 200 event-stream reply over `stream` with a ": keepalive" comment every `keepaliveMs`
// (the first one period after the start). The keepalive timer lives as long as the stream.
http::Response eventStreamReply(const std::shared_ptr<http::EventStream> &stream, int keepaliveMs);

} // namespace murvel
