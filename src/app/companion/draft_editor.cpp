/*
 * Carries one draft edit from begin() through saving, keeping the text the edit was built on so
 * each save sends that text's content version to the server. _save runs as a coroutine. A
 * DraftChangedError reply fills the conflict state through showChange, which merges the base, the
 * user's text and the server's text three ways. Other outcomes go to the Submission's settle with
 * a "saveDraft" action that carries the base. A finished save and buildOnServerVersion both move
 * the base forward and clear the conflict state, so the next save is compared against what the
 * user last sent or saw.
 */
#include "app/companion/draft_editor.h"

#include "app/companion/capture_failure.h"
#include "app/companion/companion.h"
#include "app/companion/held_data.h"
#include "client/client_state.h"
#include "client/three_way_merge.h"

#include <QPointer>

namespace murvel::app {
namespace {

// The singular form is used for exactly one: 1 gives "1 place", while 0 and 2 give "0 places" and
// "2 places".
QString places(int n) { return QString::number(n) + (n == 1 ? QStringLiteral(" place") : QStringLiteral(" places")); }

QString summaryOf(const client::MergeResult &merge)
{
    QString text = QStringLiteral("This draft changed on the server while you edited it. Your text is kept. ");
    // With no conflicts the merge holds both sides cleanly; otherwise the count goes into the
    // text, e.g. 3 conflicts reads "Changed on both sides: 3 places, ...".
    if (merge.conflicts == 0)
        return text + QStringLiteral("The merge holds both sides' changes.");
    return text + QStringLiteral("Changed on both sides: ") + places(merge.conflicts)
           + QStringLiteral(", marked in the merge with both versions.");
}

} // namespace

void DraftEditor::begin(const QString &filename, const QString &baseContent)
{
    m_filename = filename;
    m_base = baseContent;
    // A new edit starts with no conflict shown from an earlier one, and finish is then called with
    // two empty values.
    clearChange();
    finish({}, {});
}

void DraftEditor::save(const QString &filename, const QString &content)
{
    _save(filename, content);
}

void DraftEditor::buildOnServerVersion()
{
    // Without a shown change there is no server version to adopt, so the base stays as it is.
    if (!m_changed)
        return;
    // A draft gone from the server is saved anew, with nothing to build on.
    m_base = m_serverGone ? std::optional<QString>() : std::optional<QString>(m_serverContent);
    // Once the base has moved the conflict is settled; clearing it also emits conflictChanged, so
    // the bound properties drop the merge.
    clearChange();
}

void DraftEditor::clearChange()
{
    m_changed = false;
    m_serverGone = false;
    m_serverContent.clear();
    m_mergedContent.clear();
    m_conflicts = 0;
    m_summary.clear();
    emit conflictChanged();
}

void DraftEditor::showChange(const Json &current, const QString &mine)
{
    m_changed = true;
    // Anything but an object in the refusal, such as null, counts as the draft being gone; the
    // user's text alone then stands as the merge, with no conflicts.
    m_serverGone = !current.is_object();
    m_serverContent = m_serverGone ? QString() : jsonString(current, "content");
    if (m_serverGone) {
        m_mergedContent = mine;
        m_conflicts = 0;
        m_summary = QStringLiteral("This draft is no longer on the server (moved or deleted elsewhere). Your text is kept.");
    } else {
        // Without a base (before begin(), or a save of another draft) the merge runs against an
        // empty base text.
        const client::MergeResult merge = client::mergeThreeWays(m_base.value_or(QString()), mine, m_serverContent);
        m_mergedContent = client::markedMergeText(merge);
        m_conflicts = merge.conflicts;
        m_summary = summaryOf(merge);
    }
    emit conflictChanged();
}

QCoro::Task<void> DraftEditor::_save(QString filename, QString content)
{
    // The coroutine may resume after the editor is destroyed, so the guard is checked after the
    // await before any member is touched.
    QPointer<DraftEditor> self(this);
    start();
    // The version this edit is built on; an edit begun on another draft has none.
    const std::optional<QString> base = filename == m_filename ? m_base : std::nullopt;
    // With no base the hash is an empty string.
    const QString baseHash = base ? client::ApiClient::contentVersion(*base) : QString();
    client::ClientState *state = Companion::state();
    std::optional<CaptureFailure> failure;
    std::optional<Json> changed;
    try {
        // A missing client state is thrown as a network error so it takes the same classifying
        // path as other failures.
        if (!state)
            throw client::NetworkError("No client state");
        co_await state->api().saveDraft(filename, content, baseHash);
    } catch (const client::DraftChangedError &e) {
        // The refusal carries the server's current version of the draft; this path never reaches
        // settle or the queue.
        changed = e.current();
    } catch (const std::exception &e) {
        failure = classifyCaptureFailure(e);
    }
    if (!self)
        co_return;
    // A conflict ends the save here: the summary goes to finish, the base is not moved and the
    // edit stays open.
    if (changed) {
        showChange(*changed, content);
        finish({}, m_summary);
        co_return;
    }
    // The queued payload also carries the base's hash and text when there is a base, so it keeps
    // the version the edit started from.
    Json queued{{"filename", sstr(filename)}, {"content", sstr(content)}};
    if (base) {
        queued["base_hash"] = sstr(baseHash);
        queued["base_content"] = sstr(*base);
    }
    // settle gets the classified failure (or none), the success message and the "saveDraft" action
    // with its payload and the message for a queued edit, and reports whether the save counts as
    // done.
    const bool done = settle(failure, QStringLiteral("Draft saved"),
                             {QStringLiteral("saveDraft"), std::move(queued), QStringLiteral("Saved locally — will sync when online")});
    if (done) {
        // The next edit starts from what was sent.
        m_filename = filename;
        m_base = content;
        clearChange();
        emit saved(content);
    }
    // The drafts list is refreshed only when the request went through without any failure.
    if (!failure)
        refreshIfHeld(HeldData::drafts);
}

} // namespace murvel::app
