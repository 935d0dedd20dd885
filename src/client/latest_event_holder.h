#pragma once
#include "client_event_stream.h"

#include <QObject>

#include <memory>

namespace murvel::client {

// The latest event of one event-stream connection; a new holder makes a new connection.
class LatestEventHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit LatestEventHolder(ClientEventStream *stream, QObject *parent = nullptr);

    const Json &value() const { return m_value; } // null until the first event
    const QString &error() const { return m_error; }
    bool hasValue() const { return !m_value.is_null(); }
    // The connection ended (failed or the server closed it): the next observer makes a new one.
    bool isDropped() const { return m_stream->isClosed(); }

signals:
    void changed();

private:
    std::unique_ptr<ClientEventStream> m_stream;
    Json m_value;
    QString m_error;
};

} // namespace murvel::client
