#include "app/companion/draft_editor.h"

#include "app/companion/capture_failure.h"
#include "client/client_state.h"
#include "app/companion/companion.h"
#include "app/companion/held_data.h"

#include <QPointer>

namespace murvel::app {

void DraftEditor::save(const QString &filename, const QString &content)
{
    _save(filename, content);
}

QCoro::Task<void> DraftEditor::_save(QString filename, QString content)
{
    QPointer<DraftEditor> self(this);
    start();
    client::ClientState *state = Companion::state();
    std::optional<CaptureFailure> failure;
    try {
        if (!state)
            throw client::NetworkError("No client state");
        co_await state->api().saveDraft(filename, content);
    } catch (const std::exception &e) {
        failure = classifyCaptureFailure(e);
    }
    if (!self)
        co_return;
    const bool done = settle(failure, QStringLiteral("Draft saved"),
                             {QStringLiteral("saveDraft"), Json{{"filename", sstr(filename)}, {"content", sstr(content)}},
                              QStringLiteral("Saved locally — will sync when online")});
    if (done)
        emit saved(content);
    if (!failure)
        refreshIfHeld(HeldData::drafts);
}

} // namespace murvel::app
