#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace murvel::client {
class ClientState;
struct PendingAction;
}

namespace murvel::app {

// The capture screen's two submissions: a new draft (title, tags, content) and a media URL. A
// server that cannot be reached gets the capture queued; a server that refuses it gets its error
// shown and the fields kept, so nothing the user typed is lost.
class CaptureController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    explicit CaptureController(QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    QString statusMessage() const { return m_statusMessage; }
    QString errorMessage() const { return m_errorMessage; }

    Q_INVOKABLE void createDraft(const QString &title, const QString &tags, const QString &content);
    Q_INVOKABLE void processUrl(const QString &url, const QString &title);

signals:
    void changed();
    // The draft was sent or queued: the three draft fields empty.
    void draftSubmitted();
    // The URL was sent or queued: the URL field empties.
    void urlSubmitted();

private:
    QCoro::Task<void> _createDraft(QString title, QString tags, QString content);
    QCoro::Task<void> _processUrl(QString url, QString title);
    // Queues the action; false (with the error shown) when the local store refused it.
    bool queue(client::PendingAction action);
    void start();
    void finish(const QString &status, const QString &error);

    bool m_busy = false;
    QString m_statusMessage;
    QString m_errorMessage;
};

} // namespace murvel::app
