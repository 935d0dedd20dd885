/*
 * Checks the capture form's fields, then runs coroutines that send a new draft or a media URL
 * through the client API. Each coroutine calls start, awaits the server, and returns without
 * touching the controller if it was destroyed meanwhile. classifyCaptureFailure decides whether a
 * failure is queued for later or shown to the user. Only a sent or queued capture emits the
 * submitted signal that clears the form. A success also refreshes the dashboard data it affects.
 */
#include "app/companion/capture_controller.h"

#include "app/companion/capture_failure.h"
#include "client/captured_content.h"
#include "client/client_state.h"
#include "app/companion/companion.h"
#include "app/companion/held_data.h"

#include <QPointer>

namespace murvel::app {
namespace {

const QString kSavedLocally = QStringLiteral("Saved locally — will sync when online");
const QString kUrlQueued = QStringLiteral("URL queued — will process when online");

// A missing or null job_id gives "null"; a string is shown without quotes, and any other value as
// its JSON text, for example 42 as "42".
QString jobIdText(const Json &reply)
{
    const auto it = reply.find("job_id");
    if (it == reply.end() || it->is_null())
        return QStringLiteral("null");
    return it->is_string() ? qstr(it->get<std::string>()) : qstr(it->dump());
}

} // namespace

CaptureController::CaptureController(QObject *parent) : Submission(parent) {}

void CaptureController::createDraft(const QString &title, const QString &tags, const QString &content)
{
    // The check uses the trimmed title, so a title of blanks counts as empty; the trimmed values
    // are also what gets sent.
    if (title.trimmed().isEmpty()) {
        finish({}, QStringLiteral("Title is required"));
        return;
    }
    _createDraft(title.trimmed(), tags.trimmed(), content.trimmed());
}

void CaptureController::processUrl(const QString &url, const QString &title)
{
    if (url.trimmed().isEmpty()) {
        finish({}, QStringLiteral("URL is required"));
        return;
    }
    if (title.trimmed().isEmpty()) {
        finish({}, QStringLiteral("Give this idea a title first"));
        return;
    }
    _processUrl(url.trimmed(), title.trimmed());
}

QCoro::Task<void> CaptureController::_createDraft(QString title, QString tags, QString content)
{
    // The QPointer becomes null if the controller is deleted while the coroutine is suspended at a
    // co_await, which the check after the try block relies on.
    QPointer<CaptureController> self(this);
    start();
    client::ClientState *state = Companion::state();
    QString filename;
    std::optional<CaptureFailure> failure;
    // One id for this capture, online and in the queue: a send whose reply was lost and its
    // replay make one draft.
    const QString requestId = client::ApiClient::newRequestId();
    try {
        // A missing client state is thrown as a NetworkError, so it is classified like an
        // unreachable server and the draft is queued.
        if (!state)
            throw client::NetworkError("No client state");
        const Json created = co_await state->api().createDraft(title, tags, requestId);
        filename = jsonString(created, "filename");
        // The content is sent only when there is some and the server named the new draft.
        if (!content.isEmpty() && !filename.isEmpty())
            co_await client::fillNewDraft(state->api(), filename, content);
    } catch (const std::exception &e) {
        // Either step can fail here. A non-empty filename means the creation succeeded and only
        // the content fill failed.
        failure = classifyCaptureFailure(e);
    }
    if (!self)
        co_return;
    if (!failure) {
        finish(QStringLiteral("Draft created: ") + filename, {});
        emit draftSubmitted();
        // Refreshes held drafts and stats so they show the new draft.
        refreshIfHeld(HeldData::drafts);
        refreshIfHeld(HeldData::stats);
        co_return;
    }
    if (!failure->queue) {
        // A refused content save leaves the created draft behind; say so, keep the fields.
        finish({}, filename.isEmpty() ? failure->message
                                      : QStringLiteral("Draft ") + filename + QStringLiteral(" was created but its content was refused: ")
                                            + failure->message);
        co_return;
    }
    // Only filling the new draft failed: queue that, not a second creation of the same draft.
    const bool queued = filename.isEmpty()
                            ? queue(QStringLiteral("createDraft"), Json{{"title", sstr(title)}, {"tags", sstr(tags)}, {"content", sstr(content)}},
                                    requestId)
                            : queue(QStringLiteral("fillDraft"), Json{{"filename", sstr(filename)}, {"content", sstr(content)}});
    // If queueing fails, no signal is emitted, so the form keeps the user's text.
    if (!queued)
        co_return;
    finish(kSavedLocally, {});
    emit draftSubmitted();
}

QCoro::Task<void> CaptureController::_processUrl(QString url, QString title)
{
    QPointer<CaptureController> self(this);
    start();
    client::ClientState *state = Companion::state();
    Json reply;
    std::optional<CaptureFailure> failure;
    const QString requestId = client::ApiClient::newRequestId();
    try {
        if (!state)
            throw client::NetworkError("No client state");
        reply = co_await state->api().ingest(url, title, requestId);
    } catch (const std::exception &e) {
        failure = classifyCaptureFailure(e);
    }
    if (!self)
        co_return;
    // This text is built before the outcome is known; after a failure the reply stays null and the
    // job shows as "null".
    const QString sent = QStringLiteral("Queued for processing (job #") + jobIdText(reply) + QStringLiteral(")");
    // The title goes into the payload under "idea", the same key actionText reads back. The result
    // of settle decides whether the URL field is cleared.
    if (settle(failure, sent, {QStringLiteral("ingest"), Json{{"url", sstr(url)}, {"idea", sstr(title)}}, kUrlQueued}, requestId))
        emit urlSubmitted();
    // Jobs are refreshed only when the server accepted the URL.
    if (!failure)
        refreshIfHeld(HeldData::jobs);
}

} // namespace murvel::app
