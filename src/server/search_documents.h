#pragma once
// What the search index holds, read from the library's files: drafts, packages, the two
// clarification lists, transcripts (with where each timed segment begins) and summaries.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace murvel {

enum class SearchKind { draft, package, clarification, transcript, summary };

QString searchKindName(SearchKind kind);
std::optional<SearchKind> searchKindFromName(const QString &name);

struct SearchFolders
{
    QString draftsDir;
    QString packagesDir;
    QString mediaDir;
    QString needClarificationFile;
    QString clarifiedFile;
};

// Where a transcript's timed segment begins in its indexed text.
struct SearchSpan
{
    qint32 offset = 0;    // bytes into the body's UTF-8
    double start = 0;     // seconds into the media
    qint32 position = -1; // its first word's position in the body; -1 until counted
};

// One indexed file.
struct SearchSource
{
    QString path;
    SearchKind kind = SearchKind::draft;
    QString idea;
    QString label;     // the title shown for its hits
    QString filename;  // drafts, packages and clarification lists: the file's own name
    QString mediaPath; // transcripts: the media file, relative to the media folder; empty when unknown
    QString title; // weighs more than the body
    QString body;
    // Transcripts: their segments, in order, joined by line breaks in the body; empty when the
    // transcript has no segment times.
    QList<SearchSpan> spans;
};

// The kind of an index source, or nothing for a file the index does not hold.
std::optional<SearchKind> searchSourceKind(const SearchFolders &folders, const QString &path);

// Size and modification time of the file (and of a transcript's segment file): equal stamps mean
// the file need not be read again. Empty when the file is gone.
QString searchSourceStamp(const QString &path, SearchKind kind);

// The file's text; nothing when it is gone. A file that is not UTF-8 text gives no text.
std::optional<SearchSource> readSearchSource(const SearchFolders &folders, const QString &path);

// Every source file of the library.
QStringList listSearchSources(const SearchFolders &folders);
// The transcripts and summaries of one idea.
QStringList ideaSearchSources(const SearchFolders &folders, const QString &idea);

// What a reported change asks the index to look at again.
struct SearchChange
{
    enum class Scope { nothing, everything, file, idea } scope = Scope::nothing;
    QString path; // file: the source file; idea: the idea's name
};
SearchChange classifySearchChange(const SearchFolders &folders, const QString &changedPath);

} // namespace murvel
