#include "captured_content.h"

#include "api_client.h"
#include "api_errors.h"

namespace murvel::client {
namespace {
// A draft that keeps changing under the fill is left to the next try of the queue.
constexpr int kFillAttempts = 3;
} // namespace

QString placeCapturedContent(const QString &draftText, const QString &content)
{
    if (content.isEmpty())
        return draftText;
    const qsizetype blank = draftText.indexOf(QLatin1String("\n\n"));
    const qsizetype section = draftText.startsWith(QLatin1String("## ")) ? 0 : draftText.indexOf(QLatin1String("\n## ")) + 1;
    if (blank >= 0 && (section <= 0 || blank < section)) {
        // After the header's blank line; a fill replayed after a lost reply finds its text there.
        const qsizetype at = blank + 2;
        if (draftText.mid(at).startsWith(content + QLatin1Char('\n')))
            return draftText;
        return draftText.left(at) + content + QStringLiteral("\n\n") + draftText.mid(at);
    }
    if (draftText.isEmpty() || draftText == content + QLatin1Char('\n'))
        return content + QLatin1Char('\n');
    if (section > 0)
        return draftText.left(section) + QLatin1Char('\n') + content + QStringLiteral("\n\n") + draftText.mid(section);
    const QString head = draftText.endsWith(QLatin1Char('\n')) ? draftText : draftText + QLatin1Char('\n');
    return head + QLatin1Char('\n') + content + QLatin1Char('\n');
}

QCoro::Task<void> fillNewDraft(ApiClient &api, QString filename, QString content)
{
    const Json record = co_await api.getDraft(filename);
    const auto text = record.find("content");
    if (text == record.end() || !text->is_string())
        throw ReplyFormatError("The server's copy of " + filename.toStdString() + " has no content");
    QString current = qstr(text->get<std::string>());
    // Saved against the text it was placed in: a job that wrote to the new draft meanwhile keeps
    // its lines, and the text is placed again in the newer draft.
    for (int attempt = 1;; ++attempt) {
        const QString filled = placeCapturedContent(current, content);
        if (filled == current)
            co_return;
        try {
            co_await api.saveDraft(filename, filled, ApiClient::contentVersion(current));
            co_return;
        } catch (const DraftChangedError &e) {
            // Not an edit for the user to review: the fill reads the draft again on its next try.
            if (e.draftGone())
                throw ApiException(409, QStringLiteral("The new draft is no longer on the server"));
            if (attempt >= kFillAttempts)
                throw ApiException(409, QStringLiteral("The new draft kept changing while its text was placed"));
            current = e.currentContent();
        }
    }
}

} // namespace murvel::client
