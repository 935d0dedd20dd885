/*
 * Picks, for a transcript hit, the timed segment holding the most distinct matched phrases and
 * turns it into a snippet with that segment's start second. parseInstances reads the hit's
 * occurrences, bestSpan assigns them to segments through spanOf, and findSearchMoment cuts that
 * segment out of the body, tokenizes it and marks the matched words within a window of at most
 * kSnippetWords words.
 */
#include "search_moment.h"

#include "search_fts.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <sstream>

namespace murvel {
namespace {

// As many words as a snippet of other kinds of hits shows.
constexpr qsizetype kSnippetWords = 16;
// Words shown before the first matched one when a segment is cut.
constexpr qsizetype kWordsBefore = 3;

// One occurrence: the query phrase, the body-wide word position of its first word, and its word
// count.
struct Instance
{
    int phrase = 0;
    int position = 0;
    int words = 1;
};

// Reads triples of three numbers split by any single character; reading stops at the first
// malformed triple.
QList<Instance> parseInstances(const std::string &text)
{
    QList<Instance> instances;
    std::istringstream in(text);
    Instance instance;
    char colon = 0;
    while (in >> instance.phrase >> colon >> instance.position >> colon >> instance.words)
        instances.append(instance);
    return instances;
}

// Gives the last segment whose first word is at or before position, else 0. Starts at words 0, 10
// and 25 with position 12 give 1.
qsizetype spanOf(const QList<SearchSpanStart> &spans, int position)
{
    const auto after = std::upper_bound(spans.cbegin(), spans.cend(), position,
                                        [](int p, const SearchSpanStart &span) { return p < span.position; });
    return std::max<qsizetype>(0, (after - spans.cbegin()) - 1);
}

// The segment with the most different matched phrases; the earliest among equals.
qsizetype bestSpan(const QList<SearchSpanStart> &spans, const QList<Instance> &instances)
{
    // A set per segment counts a repeated phrase once. Iteration runs in segment order, and the
    // strict comparison keeps the earliest segment on a tie.
    QMap<qsizetype, QSet<int>> phrases;
    for (const Instance &instance : instances)
        phrases[spanOf(spans, instance.position)].insert(instance.phrase);
    qsizetype best = 0;
    qsizetype most = 0;
    for (auto it = phrases.cbegin(); it != phrases.cend(); ++it) {
        if (it.value().size() > most) {
            most = it.value().size();
            best = it.key();
        }
    }
    return best;
}

} // namespace

SearchMoment findSearchMoment(const SearchTokenizer &tokenizer, const std::string &body, const std::string &instances,
                              QList<SearchSpanStart> spans)
{
    if (spans.isEmpty())
        spans.append(SearchSpanStart{});
    const QList<Instance> found = parseInstances(instances);
    const qsizetype span = bestSpan(spans, found);
    const auto size = qsizetype(body.size());
    // Segments are joined by one line break.
    const qsizetype begin = std::clamp<qsizetype>(spans[span].offset, 0, size);
    // Offsets 0 and 20 give bytes 0..19 for the first segment; the last segment runs to the body's
    // end.
    const qsizetype end = span + 1 < spans.size() ? std::clamp<qsizetype>(spans[span + 1].offset - 1, begin, size) : size;
    const char *text = body.data() + begin;
    const QList<std::pair<int, int>> words = tokenizer.words(text, int(end - begin));

    // First word of a matched phrase -> its last word, both counted from the segment's start.
    QMap<qsizetype, qsizetype> matched;
    for (const Instance &instance : found) {
        // Occurrences in other segments fall outside 0..words.size() and are skipped; a later
        // occurrence starting at the same word replaces the earlier one.
        const qsizetype word = qsizetype(instance.position) - spans[span].position;
        if (word >= 0 && word < words.size())
            matched.insert(word, std::min(words.size(), word + std::max(1, instance.words)) - 1);
    }
    qsizetype from = 0;
    qsizetype to = words.size();
    // With 40 words and the first match at word 38: from = clamp(35, 0, 24) = 24, so words 24..39
    // are shown.
    if (words.size() > kSnippetWords) {
        const qsizetype first = matched.isEmpty() ? 0 : matched.firstKey();
        from = std::clamp<qsizetype>(first - kWordsBefore, 0, words.size() - kSnippetWords);
        to = from + kSnippetWords;
    }

    std::string marked = from > 0 ? "…" : "";
    qsizetype at = from > 0 ? words[from].first : 0;
    qsizetype closeAfter = -1;
    for (qsizetype word = from; word < to; ++word) {
        marked.append(text + at, std::size_t(words[word].first - at));
        const auto opens = matched.constFind(word);
        if (opens != matched.cend() && closeAfter < 0) {
            marked += '\x02';
            closeAfter = opens.value();
        }
        marked.append(text + words[word].first, std::size_t(words[word].second - words[word].first));
        // A mark still open at the window's last word closes there, so marks always come in pairs.
        if (word == closeAfter || (closeAfter >= 0 && word == to - 1)) {
            marked += '\x03';
            closeAfter = -1;
        }
        at = words[word].second;
    }
    if (to < words.size())
        marked += "…";
    else
        marked.append(text + at, std::size_t(end - begin - at));
    return SearchMoment{QString::fromStdString(marked), spans[span].start};
}

} // namespace murvel
