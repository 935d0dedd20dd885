/*
 * Shows the process-wide client state to QML. A static QPointer holds the attached ClientState,
 * and each property getter reads it fresh, with a fallback when none is attached. The indicator
 * and banner texts come from the companion_labels functions. Dead actions are read anew from the
 * local store on each call and found by key. Changes to the store go through changeStore, which
 * turns exceptions into a console line and false. The constructor forwards four state signals to
 * changed, so a Companion built before attach never notifies.
 */
#include "app/companion/companion.h"

#include "client/client_state.h"
#include "client/edit_review.h"
#include "common/console.h"
#include "app/companion/companion_labels.h"

#include <QPointer>

#include <functional>

namespace murvel::app {
namespace {

// A function-local static; the QPointer becomes null when the ClientState is destroyed, so state()
// returns null instead of a dangling pointer.
QPointer<client::ClientState> &attached()
{
    static QPointer<client::ClientState> state;
    return state;
}

// A missing key or a value that is not a string gives an empty string.
QString payloadText(const Json &payload, const char *key)
{
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

std::vector<client::PendingAction> deadList()
{
    client::ClientState *state = Companion::state();
    // A store that is not initialized gives an empty list rather than being queried.
    if (!state || !state->store().isInitialized())
        return {};
    return state->store().getDeadActions();
}

// The user's step on the local store; a refusal goes to the console and answers false.
bool changeStore(const QString &what, const std::function<void(client::LocalStore &)> &step)
{
    client::ClientState *state = Companion::state();
    if (!state)
        return false;
    // Any exception from the step is logged and becomes false, so callers see only the bool.
    try {
        step(state->store());
        return true;
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[Murvelbox] ") + what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// A linear scan over a fresh copy of the list. The match is moved out because the list is
// temporary. An action whose key is unset never matches.
std::optional<client::PendingAction> deadAction(const QString &key)
{
    for (client::PendingAction &action : deadList())
        if (action.key == key)
            return std::move(action);
    return std::nullopt;
}

} // namespace

QString actionText(const client::PendingAction &action)
{
    const Json &payload = action.payload;
    // The title comes first, then "Tags: …" and the content when they are non-empty, joined by
    // blank lines; for example, title "A" with tags "x" gives "A\n\nTags: x".
    if (action.type == QLatin1String("createDraft")) {
        QStringList parts{payloadText(payload, "title")};
        if (const QString tags = payloadText(payload, "tags"); !tags.isEmpty())
            parts << QStringLiteral("Tags: ") + tags;
        if (const QString content = payloadText(payload, "content"); !content.isEmpty())
            parts << content;
        return parts.join(QStringLiteral("\n\n"));
    }
    // The URL on the first line and the idea on the second.
    if (action.type == QLatin1String("ingest"))
        return payloadText(payload, "url") + QStringLiteral("\n") + payloadText(payload, "idea");
    if (action.type == QLatin1String("saveDraft") || action.type == QLatin1String("fillDraft"))
        return payloadText(payload, "content");
    // Any other action type shows its payload as JSON indented by two spaces.
    return qstr(payload.dump(2));
}

void Companion::attach(client::ClientState *state)
{
    attached() = state;
}

client::ClientState *Companion::state()
{
    return attached().data();
}

Companion::Companion(QObject *parent) : QObject(parent)
{
    // With no state attached there are no connections, and every getter returns its fallback.
    client::ClientState *s = state();
    if (!s)
        return;
    connect(s, &client::ClientState::connectedChanged, this, &Companion::changed);
    connect(s, &client::ClientState::syncStateChanged, this, &Companion::changed);
    connect(s, &client::ClientState::pendingCountChanged, this, &Companion::changed);
    connect(s, &client::ClientState::initializedChanged, this, &Companion::changed);
}

bool Companion::connected() const
{
    return state() && state()->connected();
}

QString Companion::syncState() const
{
    // With no state attached the sync state reads "idle".
    return state() ? state()->syncStateName() : QStringLiteral("idle");
}

int Companion::pendingCount() const
{
    return state() ? state()->pendingCount() : 0;
}

int Companion::deadCount() const
{
    return state() ? state()->deadCount() : 0;
}

QString Companion::indicatorText() const
{
    // The indicator is computed on each read, so the text and its role always come from the same
    // inputs.
    return connectionIndicator(syncState(), connected(), pendingCount()).text;
}

QString Companion::indicatorRole() const
{
    return connectionIndicator(syncState(), connected(), pendingCount()).role;
}

QString Companion::miniDotText() const
{
    return miniConnectionDot(syncState(), connected(), pendingCount()).text;
}

QColor Companion::miniDotColor() const
{
    return miniConnectionDot(syncState(), connected(), pendingCount()).color;
}

QString Companion::pendingBanner() const
{
    return pendingBannerText(pendingCount());
}

QString Companion::deadBanner() const
{
    return deadBannerText(deadCount());
}

QVariantList Companion::deadActions() const
{
    QVariantList list;
    for (const client::PendingAction &action : deadList())
        list << QVariantMap{{QStringLiteral("key"), action.key.value_or(QString())},
                            {QStringLiteral("type"), action.type},
                            {QStringLiteral("summary"), actionText(action).section(QLatin1Char('\n'), 0, 0)},
                            {QStringLiteral("error"), action.lastError.value_or(QString())},
                            {QStringLiteral("needsReview"), action.needsReview()},
                            {QStringLiteral("conflicts"), action.needsReview() ? client::reviewOf(action).conflicts : 0}};
    return list;
}

bool Companion::usesDesktopLayout(qreal width) const
{
    return app::usesDesktopLayout(width);
}

int Companion::bottomIndexForScreen(int screen) const
{
    return app::bottomIndexForScreen(screen);
}

int Companion::screenForBottomIndex(int index) const
{
    return app::screenForBottomIndex(index);
}

bool Companion::retryDead(const QString &key)
{
    // The lambda takes the key by reference, which works because changeStore runs it before
    // returning.
    return changeStore(QStringLiteral("Retry of a dead action"), [&key](client::LocalStore &store) { store.retryDead(key); });
}

bool Companion::discardDead(const QString &key)
{
    return changeStore(QStringLiteral("Discarding a dead action"), [&key](client::LocalStore &store) { store.removeDead(key); });
}

QString Companion::deadActionText(const QString &key) const
{
    const auto action = deadAction(key);
    return action ? actionText(*action) : QString();
}

QString Companion::reviewServerText(const QString &key) const
{
    const auto action = deadAction(key);
    return action && action->needsReview() ? client::reviewOf(*action).server : QString();
}

QString Companion::reviewMergedText(const QString &key) const
{
    const auto action = deadAction(key);
    return action && action->needsReview() ? client::reviewOf(*action).merged : QString();
}

bool Companion::saveReviewMerge(const QString &key)
{
    const auto action = deadAction(key);
    // merged stays empty when the action is gone, is not held for review, or mergedEditOf gives no
    // merge.
    const auto merged = action && action->needsReview() ? client::mergedEditOf(*action) : std::nullopt;
    if (!merged)
        return false;
    // Queued before the held edit goes: a crash in between keeps both, never neither.
    return changeStore(QStringLiteral("Saving a merged edit"), [&key, &merged](client::LocalStore &store) {
        // If enqueue throws, removeDead never runs and the held edit stays in the dead list.
        store.enqueue(*merged);
        store.removeDead(key);
    });
}

} // namespace murvel::app
