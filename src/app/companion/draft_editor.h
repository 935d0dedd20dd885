#pragma once
#include "app/companion/submission.h"

#include <QCoro/QCoroTask>

namespace murvel::app {

// Saves an edited draft against the version the edit started from, so a newer version on the
// server is never overwritten. A server that cannot be reached gets the edit queued as
// "saveDraft" with that version; a refusal is shown and the edit stays open. When the draft
// changed on the server meanwhile, the user's text stays in the editor, the server's text is
// shown beside it and a three-way merge of the two is offered.
class DraftEditor : public Submission
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool changedOnServer READ changedOnServer NOTIFY conflictChanged)
    Q_PROPERTY(bool goneFromServer READ goneFromServer NOTIFY conflictChanged)
    Q_PROPERTY(QString serverContent READ serverContent NOTIFY conflictChanged)
    Q_PROPERTY(QString mergedContent READ mergedContent NOTIFY conflictChanged)
    Q_PROPERTY(int conflictCount READ conflictCount NOTIFY conflictChanged)
    Q_PROPERTY(QString conflictSummary READ conflictSummary NOTIFY conflictChanged)
public:
    using Submission::Submission;

    bool changedOnServer() const { return m_changed; }
    bool goneFromServer() const { return m_changed && m_serverGone; }
    QString serverContent() const { return m_serverContent; }
    // The merge of the user's text and the server's, places changed on both sides marked.
    QString mergedContent() const { return m_mergedContent; }
    int conflictCount() const { return m_conflicts; }
    QString conflictSummary() const { return m_summary; }

    // An edit of `filename` starts from `baseContent`, the text the user sees.
    Q_INVOKABLE void begin(const QString &filename, const QString &baseContent);
    Q_INVOKABLE void save(const QString &filename, const QString &content);
    // The user has seen the server's text (merged it or chose to keep theirs): later saves are
    // built on that version.
    Q_INVOKABLE void buildOnServerVersion();

signals:
    // Sent or queued: the detail shows the new content.
    void saved(const QString &content);
    void conflictChanged();

private:
    QCoro::Task<void> _save(QString filename, QString content);
    void showChange(const Json &current, const QString &mine);
    void clearChange();

    QString m_filename;
    std::optional<QString> m_base; // the text the edit started from; none before begin()
    bool m_changed = false;
    bool m_serverGone = false;
    QString m_serverContent;
    QString m_serverVersion;
    QString m_mergedContent;
    int m_conflicts = 0;
    QString m_summary;
};

} // namespace murvel::app
