#pragma once
// Where in a transcript a hit was spoken: the timed segment holding most of the matched words
// (the first such segment on a tie), shown as the hit's snippet with its start second.
#include "search_store.h"

#include <QString>

#include <string>

namespace murvel {

class SearchTokenizer;

struct SearchMoment
{
    QString marked; // the snippet, matched words between U+0002 and U+0003
    double start = 0;
};

// `body`: the transcript's indexed text; `instances`: what search_instances() gave for the hit;
// `spans`: its segments' starts (empty for a transcript without times: the whole text at 0).
SearchMoment findSearchMoment(const SearchTokenizer &tokenizer, const std::string &body, const std::string &instances,
                              QList<SearchSpanStart> spans);

} // namespace murvel
