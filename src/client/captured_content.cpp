#include "captured_content.h"

#include "api_client.h"
#include "api_errors.h"

namespace murvel::client {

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
    const QString current = qstr(text->get<std::string>());
    const QString filled = placeCapturedContent(current, content);
    if (filled != current)
        co_await api.saveDraft(filename, filled);
}

} // namespace murvel::client
