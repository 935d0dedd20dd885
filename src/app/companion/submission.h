#pragma once
#include "app/companion/capture_failure.h"
#include "common/json.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace murvel::app {

// What a form that sends to the server shows: busy while it waits, then a result or an error
// line. Sends that the server could not take now go to the local queue.
class Submission : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    using QObject::QObject;

    bool busy() const { return m_busy; }
    QString statusMessage() const { return m_statusMessage; }
    QString errorMessage() const { return m_errorMessage; }

signals:
    void changed();

protected:
    void start();
    void finish(const QString &status, const QString &error);
    // Queues the action; false (with the error shown) when the local store refused it. A creation
    // keeps the request id its first send carried, so its replay cannot create it twice.
    bool queue(const QString &type, Json payload, const QString &requestId = {});

    // The queued form of a send and what the form says once it is queued.
    struct Fallback
    {
        QString type;
        Json payload;
        QString status;
    };
    // Ends a send: the sent status without a failure, the refusal's text for a refusal, else the
    // fallback queued. True when the send was sent or queued (the form may empty).
    bool settle(const std::optional<CaptureFailure> &failure, const QString &sentStatus, Fallback fallback,
                const QString &requestId = {});

private:
    bool m_busy = false;
    QString m_statusMessage;
    QString m_errorMessage;
};

} // namespace murvel::app
