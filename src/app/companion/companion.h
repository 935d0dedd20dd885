#pragma once
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace murvel::client {
class ClientState;
struct PendingAction;
}

namespace murvel::app {

// The companion's shared state as the screens see it: connection, sync state, queue sizes and the
// texts derived from them, the actions that could not be delivered, and the shell's layout rules.
class Companion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString syncState READ syncState NOTIFY changed)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed)
    Q_PROPERTY(int deadCount READ deadCount NOTIFY changed)
    Q_PROPERTY(QString indicatorText READ indicatorText NOTIFY changed)
    Q_PROPERTY(QString indicatorRole READ indicatorRole NOTIFY changed)
    Q_PROPERTY(QString miniDotText READ miniDotText NOTIFY changed)
    Q_PROPERTY(QColor miniDotColor READ miniDotColor NOTIFY changed)
    Q_PROPERTY(QString pendingBanner READ pendingBanner NOTIFY changed)
    Q_PROPERTY(QString deadBanner READ deadBanner NOTIFY changed)
    Q_PROPERTY(QVariantList deadActions READ deadActions NOTIFY changed)
public:
    // The process's client state; set before the screens load (none: the shell shows offline).
    static void attach(client::ClientState *state);
    static client::ClientState *state();

    explicit Companion(QObject *parent = nullptr);

    bool available() const { return state() != nullptr; }
    bool connected() const;
    QString syncState() const;
    int pendingCount() const;
    int deadCount() const;
    QString indicatorText() const;
    QString indicatorRole() const;
    QString miniDotText() const;
    QColor miniDotColor() const;
    QString pendingBanner() const;
    QString deadBanner() const;
    // One map per dead action: "key", "type", "summary", "error", "needsReview" (an edit whose
    // draft changed on the server) and, for those, "conflicts" (places changed on both sides).
    QVariantList deadActions() const;

    Q_INVOKABLE bool usesDesktopLayout(qreal width) const;
    Q_INVOKABLE int bottomIndexForScreen(int screen) const;
    Q_INVOKABLE int screenForBottomIndex(int index) const;
    // Puts a dead action back in the queue; false when it is gone or the store refused.
    Q_INVOKABLE bool retryDead(const QString &key);
    // Drops a dead action for good; false when the store refused.
    Q_INVOKABLE bool discardDead(const QString &key);
    // The user's text of a dead action, to copy it out before discarding.
    Q_INVOKABLE QString deadActionText(const QString &key) const;
    // An edit held for review: the server's text, and the merge with places changed on both
    // sides marked.
    Q_INVOKABLE QString reviewServerText(const QString &key) const;
    Q_INVOKABLE QString reviewMergedText(const QString &key) const;
    // Queues the merge of an edit held for review in its place (built on the server's version the
    // review saw); false when places changed on both sides wait for a choice or the store refused.
    Q_INVOKABLE bool saveReviewMerge(const QString &key);

signals:
    void changed();
};

// What a queued action carried, as the user typed it.
QString actionText(const client::PendingAction &action);

} // namespace murvel::app
