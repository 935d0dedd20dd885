/*
 * Base for forms that send to the server. start marks the form busy and clears both lines, and
 * finish clears busy and sets them. settle uses a send's failure to show the result, show the
 * refusal, or queue the fallback in the local store.
 */
#include "app/companion/submission.h"

#include "client/client_state.h"
#include "app/companion/companion.h"

namespace murvel::app {

void Submission::start()
{
    m_busy = true;
    m_statusMessage.clear();
    m_errorMessage.clear();
    emit changed();
}

void Submission::finish(const QString &status, const QString &error)
{
    m_busy = false;
    m_statusMessage = status;
    m_errorMessage = error;
    emit changed();
}

bool Submission::queue(const QString &type, Json payload, const QString &requestId)
{
    client::ClientState *state = Companion::state();
    try {
        if (!state)
            throw std::runtime_error("the local cache is not open");
        client::PendingAction action;
        action.type = type;
        action.payload = std::move(payload);
        if (!requestId.isEmpty())
            action.requestId = requestId;
        state->store().enqueue(action);
        return true;
    } catch (const std::exception &e) {
        // queue shows its own error through finish, so callers only need to return on false.
        finish({}, QStringLiteral("Could not save locally: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool Submission::settle(const std::optional<CaptureFailure> &failure, const QString &sentStatus, Fallback fallback,
                        const QString &requestId)
{
    if (!failure) {
        finish(sentStatus, {});
        return true;
    }
    if (!failure->queue) {
        finish({}, failure->message);
        return false;
    }
    // The error line is already set when queueing fails, so only false is passed on.
    if (!queue(fallback.type, std::move(fallback.payload), requestId))
        return false;
    finish(fallback.status, {});
    return true;
}

} // namespace murvel::app
