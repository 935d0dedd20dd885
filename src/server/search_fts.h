#pragma once
// The full-text engine's own pieces used beside its SQL: the tokenizer the index uses (so word
// positions counted here are the engine's positions) and a function that lists where a hit's
// words are without reading its text again.
#include <QList>

#include <memory>

#include <utility>

struct sqlite3;
struct Fts5Tokenizer;

namespace murvel {

// The index's tokenizer ("unicode61", diacritics removed) on a connection.
class SearchTokenizer
{
public:
    explicit SearchTokenizer(sqlite3 *db);
    ~SearchTokenizer();
    SearchTokenizer(const SearchTokenizer &) = delete;
    SearchTokenizer &operator=(const SearchTokenizer &) = delete;

    // [begin, end) byte ranges of the words of UTF-8 `text`, one per word position.
    QList<std::pair<int, int>> words(const char *text, int size) const;

private:
    struct Methods;
    std::unique_ptr<Methods> m_methods;
    Fts5Tokenizer *m_tokenizer = nullptr;
};

// The tokenizer of the calling thread, on a connection of its own: words can be counted on
// any thread, the same as the index counts them.
const SearchTokenizer &threadSearchTokenizer();

// Adds `search_instances(<table>)` to the connection: the matched words of a hit in its second
// column as "phrase:position:words" separated by blanks, in position order.
void addSearchInstancesFunction(sqlite3 *db);

} // namespace murvel
