/*
 * Derives tags and wiki-style backlinks from a transcript by plain text heuristics: frequent
 * non-stop words become keywords, a fixed table maps keyword hits to categories, and draft titles
 * whose words appear in the text become [[stem]] links. analyseTranscript lowercases the text once
 * and passes that text to the helpers, which expect lowercase input.
 */
#include "auto_tagger.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace murvel {
namespace {

struct Category
{
    const char *name;
    QStringList keywords;
};

const std::vector<Category> &categoryTable()
{
    static const std::vector<Category> table{
        {"tech", {"software", "code", "programming", "computer", "algorithm", "data", "digital", "server", "cloud", "network"}},
        {"business", {"money", "profit", "market", "revenue", "startup", "customer", "price", "sales", "subscription", "monetize"}},
        {"creative", {"design", "art", "music", "video", "animation", "visual", "color", "creative", "aesthetic", "draw"}},
        {"gaming", {"game", "player", "gaming", "play", "level", "score", "controller", "console", "multiplayer", "arcade"}},
        {"media", {"video", "audio", "stream", "podcast", "youtube", "content", "channel", "broadcast", "recording", "film"}},
        {"automation", {"automate", "automatic", "schedule", "trigger", "workflow", "pipeline", "batch", "script", "task"}},
    };
    return table;
}

const QSet<QString> &stopWords()
{
    // Built once, on first use, from a space-separated list; lookups are exact, so only whole
    // lowercase words are filtered.
    static const QSet<QString> words = [] {
        const QString list = QStringLiteral(
            "the a an is it in on at to for of and or but not with this that was are be have has had do does did "
            "will would could should may might can just so if then than when what where how who which all each "
            "every both few more most other some such no nor too very also been being from here there they them "
            "their these those about into over after before between out up down its you your we our he she his "
            "her my me like know think go going get got make say said one two really thing things way well because "
            "yeah okay right gonna wanna dont cant thats");
        const QStringList split = list.split(QLatin1Char(' '));
        return QSet<QString>(split.begin(), split.end());
    }();
    return words;
}

QStringList matches(const QRegularExpression &pattern, const QString &text)
{
    QStringList found;
    auto it = pattern.globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    return found;
}

} // namespace

int countOccurrences(const QString &haystack, const QString &needle)
{
    if (needle.isEmpty())
        return 0;
    int count = 0;
    // The search resumes after each match, so occurrences do not overlap: "aa" occurs once in
    // "aaa".
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.size()))
        ++count;
    return count;
}

QStringList transcriptKeywords(const QString &lowerText)
{
    // Runs of three letters are matched, but words shorter than four are dropped below, so
    // keywords have at least four ASCII letters; a letter outside a-z splits a word, so "café"
    // yields "caf" and is dropped.
    static const QRegularExpression word(QStringLiteral("[a-zA-Z]{3,}"));
    QStringList order;
    QHash<QString, int> counts;
    for (const QString &w : matches(word, lowerText)) {
        if (w.size() < 4 || stopWords().contains(w))
            continue;
        if (!counts.contains(w))
            order << w;
        ++counts[w];
    }
    // A stable sort by descending count keeps first-appearance order among ties.
    std::stable_sort(order.begin(), order.end(), [&](const QString &a, const QString &b) { return counts[a] > counts[b]; });
    QStringList keywords;
    for (const QString &w : order) {
        // At most five keywords, each seen at least twice: "cloud server cloud server cloud" gives
        // [cloud, server].
        if (counts[w] >= 2 && keywords.size() < 5)
            keywords << w;
    }
    return keywords;
}

QStringList transcriptCategories(const QString &lowerText)
{
    QStringList matched;
    for (const Category &category : categoryTable()) {
        // Keywords are matched as substrings, so "coding" counts for "code"; a category needs two
        // distinct keywords present.
        const auto hits = std::count_if(category.keywords.begin(), category.keywords.end(),
                                        [&](const QString &k) { return lowerText.contains(k); });
        if (hits >= 2)
            matched << QLatin1String(category.name);
    }
    return matched;
}

bool titleIsMentioned(const QString &title, const QString &lowerText)
{
    static const QRegularExpression word(QStringLiteral("[a-zA-Z]{4,}"));
    const QStringList words = matches(word, title.toLower());
    // A title with several four-letter words needs at least two of them in the text, and at least
    // half of them: four words need two, five need three.
    if (words.size() >= 2) {
        const auto hits = std::count_if(words.begin(), words.end(), [&](const QString &w) { return lowerText.contains(w); });
        return hits >= 2 && hits * 2 >= words.size();
    }
    if (words.size() == 1)
        return countOccurrences(lowerText, words.first()) >= 3;
    return false;
}

AutoTags analyseTranscript(const QString &transcript, const DraftTitles &titles, const QString &idea)
{
    const QString lower = transcript.toLower();
    AutoTags result;
    result.keywords = transcriptKeywords(lower);
    result.categories = transcriptCategories(lower);
    // At most five categories become tags, placed ahead of the keywords, so the tags list holds up
    // to ten entries.
    for (qsizetype i = 0; i < result.categories.size() && i < 5; ++i)
        result.tags << QLatin1Char('#') + result.categories[i];
    for (const QString &keyword : result.keywords)
        result.tags << QLatin1Char('#') + keyword;

    // The idea's own draft is skipped whether its stem equals the idea name or its uppercase,
    // underscored form, e.g. "my idea" becomes "MY_IDEA".
    const QString ownStem = idea.toUpper().replace(QLatin1Char(' '), QLatin1Char('_'));
    for (const auto &[stem, title] : titles) {
        if (stem == idea || stem == ownStem)
            continue;
        if (titleIsMentioned(title, lower))
            result.links << QStringLiteral("[[") + stem + QStringLiteral("]]");
    }
    return result;
}

QString tagsSectionBody(const AutoTags &tags)
{
    // Tags are space-separated on one line; an empty tag list gets a placeholder, and so does an
    // empty link list.
    QString body = tags.tags.isEmpty() ? QStringLiteral("*No tags detected*") : tags.tags.join(QLatin1Char(' '));
    body += QStringLiteral("\n\n### Related Ideas\n");
    if (tags.links.isEmpty())
        return body + QStringLiteral("*No related ideas detected*");
    QStringList lines;
    // Only the first ten links are listed in the section.
    for (qsizetype i = 0; i < tags.links.size() && i < 10; ++i)
        lines << QStringLiteral("- ") + tags.links[i];
    return body + lines.join(QLatin1Char('\n'));
}

} // namespace murvel
