/*
 * Pure helpers for drafts. They filter draft JSON by status and text, parse the Scorecard section
 * of a draft's markdown, turn each score into a bar fill, and add the title heading when content
 * lacks it.
 */
#include "draft_rules.h"

#include <QRegularExpression>

#include <algorithm>

namespace murvel::app {

bool draftMatches(const Json &draft, const QString &statusFilter, const QString &searchText)
{
    // The status compare ignores case; a draft without a string status fails every filter except
    // All.
    if (statusFilter != QLatin1String("All")) {
        const auto status = draft.find("status");
        if (status == draft.end() || !status->is_string())
            return false;
        if (qstr(status->get<std::string>()).toLower() != statusFilter.toLower())
            return false;
    }
    if (searchText.isEmpty())
        return true;
    const QString query = searchText.toLower();
    if (jsonString(draft, "title").toLower().contains(query))
        return true;
    QStringList tags;
    if (const auto list = draft.find("tags"); list != draft.end() && list->is_array())
        for (const Json &tag : *list)
            if (tag.is_string())
                tags << qstr(tag.get<std::string>());
    // Tags are joined with spaces, so a query can span two tags: tags "alpha" and "beta" match "ha
    // be".
    return tags.join(QLatin1Char(' ')).toLower().contains(query);
}

QList<ScoreRow> parseScorecard(const QString &content)
{
    const qsizetype start = content.indexOf(QLatin1String("## Scorecard"));
    if (start < 0)
        return {};
    QString section = content.mid(start);
    // The section ends at the next line that opens a second-level heading, or else at the end of
    // content.
    const qsizetype next = section.indexOf(QLatin1String("\n## "), 1);
    if (next >= 0)
        section.truncate(next);
    // A line "**Clarity** 7/10" gives label Clarity and value 7/10; a later line with the same
    // label replaces the value but keeps the first position.
    static const QRegularExpression line(QStringLiteral("\\*\\*([^*\\n]+)\\*\\*[ \\t]*(.+)$"),
                                         QRegularExpression::MultilineOption);
    QList<ScoreRow> rows;
    for (auto it = line.globalMatch(section); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        ScoreRow row{match.captured(1).trimmed(), match.captured(2).trimmed()};
        auto seen = std::find_if(rows.begin(), rows.end(), [&row](const ScoreRow &r) { return r.label == row.label; });
        if (seen != rows.end())
            seen->value = row.value;
        else
            rows << row;
    }
    return rows;
}

double scoreFill(const QString &value)
{
    // "8/10" is 8 out of 10, not the digits 810.
    static const QRegularExpression ratio(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*/\\s*(\\d+(?:\\.\\d+)?)"));
    if (const QRegularExpressionMatch match = ratio.match(value); match.hasMatch()) {
        const double scale = match.captured(2).toDouble();
        // For example, "7.5 / 10" gives 0.75; a zero scale gives 0.
        return scale > 0 ? std::clamp(match.captured(1).toDouble() / scale, 0.0, 1.0) : 0.0;
    }
    // Without a ratio, the digits and dots are read as a score out of 10: "8 points" gives 0.8,
    // while "1.2.3" fails to parse and gives 0.
    QString number;
    for (const QChar c : value)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
            number += c;
    bool ok = false;
    const double parsed = number.toDouble(&ok);
    return ok ? std::clamp(parsed / 10.0, 0.0, 1.0) : 0.0;
}

QString draftMarkdown(const QString &title, const QString &content)
{
    const QString heading = QStringLiteral("# ") + title;
    // Content that already opens with exactly this heading line is returned unchanged.
    if (content.startsWith(heading + QLatin1Char('\n')) || content == heading)
        return content;
    return content.isEmpty() ? heading + QLatin1Char('\n') : heading + QStringLiteral("\n\n") + content;
}

} // namespace murvel::app
