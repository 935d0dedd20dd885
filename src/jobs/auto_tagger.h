#pragma once
// Keyword, category and related-idea analysis of a transcript; no outside service.
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace murvel {

struct AutoTags
{
    QStringList tags;       // "#category"… then "#keyword"…
    QStringList keywords;   // at most 5, highest count first
    QStringList categories; // every matched category, table order
    QStringList links;      // every "[[stem]]" found, draft listing order
};

// The (stem, title) pairs of the drafts, in listing order.
using DraftTitles = std::vector<std::pair<QString, QString>>;

QStringList transcriptKeywords(const QString &lowerText);
QStringList transcriptCategories(const QString &lowerText);
// Whether a draft of this title is about the transcript.
bool titleIsMentioned(const QString &title, const QString &lowerText);
// Occurrences that do not overlap.
int countOccurrences(const QString &haystack, const QString &needle);

AutoTags analyseTranscript(const QString &transcript, const DraftTitles &titles, const QString &idea);

// The "Tags" section body: the tags, then the first 10 links under "### Related Ideas".
QString tagsSectionBody(const AutoTags &tags);

} // namespace murvel
