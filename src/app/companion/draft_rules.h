#pragma once
#include "common/json.h"

#include <QList>
#include <QString>

namespace murvel::app {

// The drafts screen's rules on one draft object, apart from any drawing.

// What the list shows and filters on of one draft, read from the draft object once: the list
// neither keeps nor copies the content. Members that are absent or not texts read as empty.
struct DraftSummary
{
    size_t source = 0; // the draft's place in the list it was read from
    QString filename;
    QString title;
    QString status;
    QString date;
    bool hasStatus = false;
    QString statusKey; // lower-cased
    QString titleKey;  // lower-cased
    QString tagsKey;   // the tags joined with one space, lower-cased
    bool isScored = false;
    bool hasMedia = false;
    int mediaCount = 0;
};

DraftSummary summarizeDraft(const Json &draft, size_t source = 0);

// The status chip ("All" keeps every draft, else the status compared without case; drafts
// without a status drop out), then the search (not trimmed) in the title or the tags.
class DraftFilter
{
public:
    DraftFilter(const QString &statusFilter, const QString &searchText);
    bool operator()(const DraftSummary &draft) const;

private:
    bool m_anyStatus;
    QString m_status;
    QString m_query;
};

bool draftMatches(const Json &draft, const QString &statusFilter, const QString &searchText);

// One "**Label** value" line of a draft's "## Scorecard" section.
struct ScoreRow
{
    QString label;
    QString value;
    bool operator==(const ScoreRow &) const = default;
};

// The pairs of the first "## Scorecard" section, up to the next second-level heading; a label
// seen again replaces its value in place.
QList<ScoreRow> parseScorecard(const QString &content);

// The bar's fill for a value: "n/m" (spaces allowed) as n out of m; otherwise its digits and
// points read as a number out of 10. Clamped to 0..1.
double scoreFill(const QString &value);

// The draft as Markdown to share: its title as a heading, then its content (once, when the
// content already starts with that heading).
QString draftMarkdown(const QString &title, const QString &content);

} // namespace murvel::app
