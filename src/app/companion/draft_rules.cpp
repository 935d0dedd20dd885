/*
 * Pure functions over one draft's JSON object and its Markdown content, used by the drafts screen
 * for listing, filtering, scorecards and sharing. summarizeDraft reads a draft object once into a
 * DraftSummary with lower-cased keys, so DraftFilter can test many drafts without touching the
 * JSON again, and draftMatches chains the two for a single draft. parseScorecard and scoreFill
 * turn the scorecard section of the content into label and value rows with 0..1 bar fills, and
 * draftMarkdown puts the title heading in front of the content.
 */
#include "app/companion/draft_rules.h"

#include <QRegularExpression>

#include <algorithm>

namespace murvel::app {

namespace {
// A missing key and a non-string value both give an empty text, so a draft with "title": 5 reads
// as having no title.
QString textMember(const Json &draft, const char *key)
{
    const auto it = draft.find(key);
    return it != draft.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

// Only a JSON true counts; the string "true" or the number 1 read as false.
bool flagMember(const Json &draft, const char *key)
{
    const auto it = draft.find(key);
    return it != draft.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

DraftSummary summarizeDraft(const Json &draft, size_t source)
{
    DraftSummary summary;
    summary.source = source;
    // A non-object keeps only source, and every other member stays at its default.
    if (!draft.is_object())
        return summary;
    summary.filename = textMember(draft, "filename");
    summary.title = textMember(draft, "title");
    summary.status = textMember(draft, "status");
    summary.date = textMember(draft, "date");
    const auto status = draft.find("status");
    // hasStatus is kept apart from status because an empty status string still counts as a status,
    // while a missing one drops the draft from every filter but "All".
    summary.hasStatus = status != draft.end() && status->is_string();
    summary.statusKey = summary.status.toLower();
    summary.titleKey = summary.title.toLower();
    QStringList tags;
    if (const auto list = draft.find("tags"); list != draft.end() && list->is_array())
        for (const Json &tag : *list)
            if (tag.is_string())
                tags << qstr(tag.get<std::string>());
    // Non-string tags are skipped; ["Go", "Rust"] becomes "go rust", so a query such as "go r"
    // also matches across the join.
    summary.tagsKey = tags.join(QLatin1Char(' ')).toLower();
    summary.isScored = flagMember(draft, "is_scored");
    summary.hasMedia = flagMember(draft, "has_media");
    const auto count = draft.find("media_count");
    // Only integral numbers count; 2.5 or "3" give 0.
    summary.mediaCount = count != draft.end() && count->is_number_integer() ? count->get<int>() : 0;
    return summary;
}

// Only the exact text "All" matches any status; "all" is compared as a status like any other.
DraftFilter::DraftFilter(const QString &statusFilter, const QString &searchText)
    : m_anyStatus(statusFilter == QLatin1String("All")), m_status(statusFilter.toLower()), m_query(searchText.toLower())
{
}

bool DraftFilter::operator()(const DraftSummary &draft) const
{
    // Both sides are lower-cased, so filter "Published" keeps a draft whose status is "PUBLISHED".
    if (!m_anyStatus && (!draft.hasStatus || draft.statusKey != m_status))
        return false;
    // An empty query keeps every draft that passed the status check.
    return m_query.isEmpty() || draft.titleKey.contains(m_query) || draft.tagsKey.contains(m_query);
}

bool draftMatches(const Json &draft, const QString &statusFilter, const QString &searchText)
{
    return DraftFilter(statusFilter, searchText)(summarizeDraft(draft));
}

QList<ScoreRow> parseScorecard(const QString &content)
{
    // The heading text is found anywhere, so "### Scorecard" also starts a section, and only the
    // first occurrence is used.
    const qsizetype start = content.indexOf(QLatin1String("## Scorecard"));
    if (start < 0)
        return {};
    QString section = content.mid(start);
    // A "### " subheading does not end the section, because the match needs a space right after
    // "\n##".
    const qsizetype next = section.indexOf(QLatin1String("\n## "), 1);
    if (next >= 0)
        section.truncate(next);
    // The match need not start at the line's beginning, so "- **Clarity** 8/10" gives label
    // "Clarity" and value "8/10"; a label holding '*' or a line with nothing after the label gives
    // no row.
    static const QRegularExpression line(QStringLiteral("\\*\\*([^*\\n]+)\\*\\*[ \\t]*(.+)$"),
                                         QRegularExpression::MultilineOption);
    QList<ScoreRow> rows;
    for (auto it = line.globalMatch(section); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        ScoreRow row{match.captured(1).trimmed(), match.captured(2).trimmed()};
        // The linear search keeps first-seen order; a repeated label overwrites the value at its
        // first position.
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
    // The first ratio anywhere in the value is used: "7.5 / 10" gives 0.75 and "12/10" clamps to
    // 1.
    if (const QRegularExpressionMatch match = ratio.match(value); match.hasMatch()) {
        const double scale = match.captured(2).toDouble();
        // A zero scale such as "3/0" gives 0 instead of dividing by zero.
        return scale > 0 ? std::clamp(match.captured(1).toDouble() / scale, 0.0, 1.0) : 0.0;
    }
    QString number;
    // Without a ratio, digits and points are gathered from the whole value: "7.5" gives 0.75, "8
    // of 10" gathers "810" and clamps to 1, and "1.2.3" fails to parse and gives 0.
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
    // Content that already begins with the heading line, or is exactly the heading, comes back
    // unchanged, so the heading is never doubled.
    if (content.startsWith(heading + QLatin1Char('\n')) || content == heading)
        return content;
    // Empty content gives the heading and a newline; otherwise a blank line separates the heading
    // from the content.
    return content.isEmpty() ? heading + QLatin1Char('\n') : heading + QStringLiteral("\n\n") + content;
}

} // namespace murvel::app
