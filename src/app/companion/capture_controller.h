#pragma once
#include "app/companion/submission.h"

#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace murvel::app {

// The capture screen's two submissions: a new draft (title, tags, content) and a media URL. A
// server that cannot be reached gets the capture queued; a server that refuses it gets its error
// shown and the fields kept, so nothing the user typed is lost.
class CaptureController : public Submission
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit CaptureController(QObject *parent = nullptr);

    Q_INVOKABLE void createDraft(const QString &title, const QString &tags, const QString &content);
    Q_INVOKABLE void processUrl(const QString &url, const QString &title);

signals:
    // The draft was sent or queued: the three draft fields empty.
    void draftSubmitted();
    // The URL was sent or queued: the URL field empties.
    void urlSubmitted();

private:
    QCoro::Task<void> _createDraft(QString title, QString tags, QString content);
    QCoro::Task<void> _processUrl(QString url, QString title);
};

} // namespace murvel::app
