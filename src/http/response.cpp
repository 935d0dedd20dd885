/*
 * Implements the reply helpers. EventStream keeps queued bytes in one buffer that the connection
 * drains with takePending() after dataQueued(), while close() and markCancelled() each change
 * state once and signal it. The Response factories fill in status, Content-Type and body.
 */
#include "response.h"

namespace murvel::http {

void EventStream::send(const QByteArray &bytes)
{
    if (!m_open || bytes.isEmpty())
        return;
    m_pending += bytes;
    emit dataQueued();
}

void EventStream::close()
{
    if (!m_open)
        return;
    m_open = false;
    emit closeRequested();
}

QByteArray EventStream::takePending()
{
    // Swaps in an empty buffer, so each queued byte is handed out exactly once.
    return std::exchange(m_pending, QByteArray());
}

void EventStream::markCancelled()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_open = false;
    m_pending.clear();
    emit cancelled();
}

Response Response::json(const Json &value, int status)
{
    Response r;
    r.status = status;
    r.headers.set("Content-Type", "application/json");
    r.body = jsonBytes(value);
    return r;
}

Response Response::error(int status, const QString &message)
{
    Json body = Json::object();
    body["error"] = sstr(message);
    return json(body, status);
}

Response Response::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.headers.set("Content-Type", contentType);
    r.body = body;
    return r;
}

Response Response::unauthorized()
{
    return error(401, QStringLiteral("Unauthorized"));
}

} // namespace murvel::http
