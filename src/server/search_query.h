#pragma once
#include <QString>

#include <optional>

namespace murvel {

// Turns what a user typed into a full-text query that can only mean "these words": every word
// becomes a quoted string, "quoted phrases" stay phrases, a word or phrase ending in `*` is a
// prefix. Operators (NEAR, AND, OR, NOT, column filters, ^, +, parentheses) lose their meaning,
// because inside quotes they are plain words. All terms must match.
//
// Nothing (std::nullopt) when there is nothing worth searching for: empty text, blanks, a single
// letter. Throws BadRequest with a message for the user when the text cannot be taken (a lone
// `*`, nothing but punctuation, too many terms).
std::optional<QString> buildSearchQuery(const QString &text);

// The most terms one query may hold; each term costs a look-up of its own.
inline constexpr int kMaxSearchTerms = 32;

} // namespace murvel
