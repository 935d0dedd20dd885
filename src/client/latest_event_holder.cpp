/*
 * Keeps only the latest event and the latest error from the stream it owns, emitting changed after
 * each. A failure leaves the last value in place.
 */
#include "latest_event_holder.h"

namespace murvel::client {

LatestEventHolder::LatestEventHolder(ClientEventStream *stream, QObject *parent) : QObject(parent), m_stream(stream)
{
    connect(m_stream.get(), &ClientEventStream::received, this, [this](const Json &event) {
        m_value = event;
        emit changed();
    });
    connect(m_stream.get(), &ClientEventStream::failed, this, [this](const QString &error) {
        m_error = error;
        emit changed();
    });
}

} // namespace murvel::client
