#pragma once
#include "app/companion/submission.h"

#include <QCoro/QCoroTask>

namespace murvel::app {

// Saves an edited draft. A server that cannot be reached gets the edit queued as "saveDraft";
// a refusal is shown and the edit stays open.
class DraftEditor : public Submission
{
    Q_OBJECT
    QML_ELEMENT
public:
    using Submission::Submission;

    Q_INVOKABLE void save(const QString &filename, const QString &content);

signals:
    // Sent or queued: the detail shows the new content.
    void saved(const QString &content);

private:
    QCoro::Task<void> _save(QString filename, QString content);
};

} // namespace murvel::app
