/*
 * Buffers a request body between the connection, which appends, finishes or fails it, and one
 * reader coroutine that awaits dataAvailable and takes chunks. Appends and finish wake the reader
 * from the event loop; failure wakes it at once. After startDiscarding, bytes are counted but not
 * stored.
 */
#include "body_source.h"

namespace murvel::http {

BodySource::BodySource(bool hasBody, bool expectContinue)
    : m_complete(!hasBody)
    , m_expectContinue(hasBody && expectContinue)
{
}

void BodySource::append(const char *data, qsizetype size)
{
    // Bytes arriving after completion or failure are ignored. received also counts discarded
    // bytes.
    if (size <= 0 || m_complete || m_failed)
        return;
    m_received += size;
    if (m_discarding) {
        m_discarded += size;
        return;
    }
    m_chunks.emplace_back(data, size);
    m_buffered += size;
    wakeLater();
}

void BodySource::finish()
{
    if (m_complete || m_failed)
        return;
    m_complete = true;
    wakeLater();
}

void BodySource::fail(const QString &reason)
{
    if (m_complete || m_failed)
        return;
    m_failed = true;
    m_failure = reason;
    wakeNow();
}

void BodySource::startDiscarding(qint64 budget)
{
    m_discarding = true;
    m_discardBudget = budget;
    m_chunks.clear();
    m_buffered = 0;
}

void BodySource::requestBody()
{
    if (m_continueRequested)
        return;
    m_continueRequested = true;
    // Emitted only when the client expects "100 Continue" and nothing has arrived yet.
    if (m_expectContinue && !m_complete && !m_failed && m_received == 0)
        emit continueNeeded();
}

QByteArray BodySource::take()
{
    if (m_chunks.empty())
        return {};
    QByteArray chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    m_buffered -= chunk.size();
    emit drained();
    return chunk;
}

// Data arrives while the connection is inside its parser, so the reader resumes from the event
// loop rather than inside that call.
void BodySource::wakeLater()
{
    if (!m_waiter || m_wakePosted)
        return;
    // m_wakePosted folds several appends into one queued wake.
    m_wakePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wakePosted = false;
            wakeNow();
        },
        Qt::QueuedConnection);
}

void BodySource::wakeNow()
{
    if (!m_waiter)
        return;
    // The waiter is cleared before resuming, so the resumed coroutine can wait again.
    auto waiter = std::exchange(m_waiter, {});
    waiter.resume();
}

} // namespace murvel::http
