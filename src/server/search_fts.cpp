/*
 * Reaches SQLite's FTS5 C interface directly. fts5Api gets the engine's API pointer through the
 * "SELECT fts5(?1)" pointer binding. SearchTokenizer wraps a unicode61 tokenizer made from that
 * API. threadSearchTokenizer gives each thread one such tokenizer on a private in-memory
 * connection, so word ranges counted outside the index use the same rules as the index.
 * addSearchInstancesFunction registers searchInstances as an auxiliary function that reports a
 * hit's matched phrases as text.
 */
#include "search_fts.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace murvel {
namespace {

// The pointer is written only when the statement prepares and fts5() receives a binding of type
// "fts5_api_ptr", so a null `api` after the step means FTS5 could not be reached on this
// connection.
fts5_api *fts5Api(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (!api)
        throw std::runtime_error("the full-text engine is not available");
    return api;
}

// Tokenizer callback: `context` is the list handed to xTokenize, and only byte offsets are kept.
// For example, "café bar" gives {0,5} and {6,9}, because "é" takes two UTF-8 bytes.
int collectWord(void *context, int flags, const char *, int, int begin, int end)
{
    auto *words = static_cast<QList<std::pair<int, int>> *>(context);
    // A word sharing the previous one's position (a synonym) adds no position.
    if (!(flags & FTS5_TOKEN_COLOCATED))
        words->append({begin, end});
    return SQLITE_OK;
}

// Keeps only instances in column 1 and writes each as "phrase:position:size", where size is the
// phrase's token count. For example, phrase 0 matched at word 12 as a two-word phrase gives
// "0:12:2". SQLITE_TRANSIENT makes SQLite copy the text, since `text` dies on return.
void searchInstances(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *result, int, sqlite3_value **)
{
    int count = 0;
    if (api->xInstCount(fts, &count) != SQLITE_OK) {
        sqlite3_result_error(result, "the hit's word positions could not be read", -1);
        return;
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        int phrase = 0, column = 0, position = 0;
        if (api->xInst(fts, i, &phrase, &column, &position) != SQLITE_OK || column != 1)
            continue;
        if (!text.empty())
            text += ' ';
        text += std::to_string(phrase) + ':' + std::to_string(position) + ':' + std::to_string(api->xPhraseSize(fts, phrase));
    }
    sqlite3_result_text(result, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

// Holds the tokenizer's function table by value, keeping the FTS5 types out of the header.
struct SearchTokenizer::Methods
{
    fts5_tokenizer calls{};
};

// The context from xFindTokenizer must be passed to xCreate. A throw here skips the destructor, so
// no half-made tokenizer is ever deleted.
SearchTokenizer::SearchTokenizer(sqlite3 *db) : m_methods(std::make_unique<Methods>())
{
    fts5_api *api = fts5Api(db);
    void *context = nullptr;
    if (api->xFindTokenizer(api, "unicode61", &context, &m_methods->calls) != SQLITE_OK)
        throw std::runtime_error("the full-text engine has no unicode61 tokenizer");
    const char *arguments[] = {"remove_diacritics", "2"};
    if (m_methods->calls.xCreate(context, arguments, 2, &m_tokenizer) != SQLITE_OK)
        throw std::runtime_error("the unicode61 tokenizer could not be made");
}

SearchTokenizer::~SearchTokenizer()
{
    if (m_tokenizer)
        m_methods->calls.xDelete(m_tokenizer);
}

QList<std::pair<int, int>> SearchTokenizer::words(const char *text, int size) const
{
    QList<std::pair<int, int>> words;
    // Empty or negative sizes return an empty list without calling the tokenizer.
    if (size > 0)
        m_methods->calls.xTokenize(m_tokenizer, &words, FTS5_TOKENIZE_DOCUMENT, text, size, collectWord);
    return words;
}

namespace {

// Owns the private connection whose FTS5 API made the tokenizer.
class ThreadTokenizer
{
public:
    ThreadTokenizer()
    {
        // sqlite3_open can hand back a handle even when it fails, which is why the handle is
        // closed before throwing.
        if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) {
            sqlite3_close(m_db);
            throw std::runtime_error("no connection for the search tokenizer");
        }
        m_tokenizer = std::make_unique<SearchTokenizer>(m_db);
    }
    ~ThreadTokenizer()
    {
        // The tokenizer is deleted before its connection closes; the destructor body runs before
        // members are destroyed, so without this reset the close would come first.
        m_tokenizer.reset();
        sqlite3_close(m_db);
    }
    ThreadTokenizer(const ThreadTokenizer &) = delete;
    ThreadTokenizer &operator=(const ThreadTokenizer &) = delete;
    const SearchTokenizer &tokenizer() const { return *m_tokenizer; }

private:
    sqlite3 *m_db = nullptr;
    std::unique_ptr<SearchTokenizer> m_tokenizer;
};

} // namespace

const SearchTokenizer &threadSearchTokenizer()
{
    // Constructed on a thread's first call and destroyed when that thread ends. If construction
    // throws, the exception reaches the caller.
    thread_local const ThreadTokenizer own;
    return own.tokenizer();
}

void addSearchInstancesFunction(sqlite3 *db)
{
    // Needed on every connection that runs search_instances, since functions are registered per
    // connection.
    fts5_api *api = fts5Api(db);
    if (api->xCreateFunction(api, "search_instances", nullptr, searchInstances, nullptr) != SQLITE_OK)
        throw std::runtime_error("the search functions could not be added");
}

} // namespace murvel
