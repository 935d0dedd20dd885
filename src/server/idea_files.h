#pragma once
#include "common/json.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace murvel {

// Idea files: Markdown drafts and packages, the template, the clarification lists and the
// statistics over them. Everything here reads and writes synchronously; every rewrite is atomic.

// UTC in ISO 8601 with milliseconds and "Z" (2026-03-01T09:15:02.120Z).
QString isoUtcTime(const QDateTime &time);

// The whole file decoded as UTF-8, or nothing when it cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8Text(const QString &path);

std::optional<QString> decodeUtf8Text(const QByteArray &bytes);

// The draft record of a file without the media fields, plus "content_hash": the SHA-256 (hex) of
// the file's exact bytes, the version a save can be made conditional on, "modified": the file's
// modification time, and "created": its birth time where the file system keeps one, else null
// (both UTC in ISO 8601 with milliseconds and "Z", so they also sort as text). Nothing when the
// file cannot be read as UTF-8 text.
std::optional<Json> readDraftRecord(const QString &filePath, const QString &fileName);

// The draft record of a text, without the media fields ("has_media", "media_count"), which need
// the file system. Kept apart from parseDraft so a cache can reuse it.
Json parseDraftText(const QString &fileName, const QString &text);

// `<mediaDir>/<file name without ".md">`.
QString ideaMediaDirectory(const QString &mediaDir, const QString &fileName);

// Files in a directory and all its subdirectories; 0 when it does not exist.
int countFilesRecursively(const QString &dir);

// The full draft record of a file, or nothing when it cannot be read as UTF-8 text.
std::optional<Json> parseDraft(const QString &filePath, const QString &mediaDir);

// Draft records (a JSON array) of the ".md" files directly in the directory, sorted by name;
// an absent directory gives an empty array. The drafts listing leaves out "000_TEMPLATE.md".
Json getAllDrafts(const QString &draftsDir, const QString &mediaDir);
Json getAllPackages(const QString &packagesDir, const QString &mediaDir);

// Open items ("- [ ] text") of the clarification file, in file order.
QStringList getClarificationItems(const QString &file);

// ASCII letters and digits of the title in upper case, runs of white space (Unicode white space,
// as QChar::isSpace) turned into "_", plus ".md". The result only ever holds [A-Z0-9_] and ".md".
QString titleToFilename(const QString &title);

// The name a new draft gets (before the "_N" collision suffix): titleToFilename cut to a length
// every file system holds, at a word boundary where possible, with no trailing "_"; a title that
// leaves no letter or digit ("!!!", "日本語") gives "IDEA_<yyyyMMdd>.md", never a hidden file.
QString draftFileName(const QString &title, const QDate &today);

// The template used when no template file exists.
QString builtInTemplate();

// The data directory's template file, else `<assetDir>/assets/web/000_TEMPLATE.md`, else the
// built-in template. A file that cannot be read as text is passed over.
QString getTemplate(const QString &dataTemplateFile, const QString &assetDir);

// Fills the template (an empty Tags line takes the tags), writes a new draft into draftsDir under
// a free name derived from the title and returns that file name. Throws std::runtime_error when
// the write fails.
QString createDraftFromTemplate(const QString &draftsDir, const QString &templateText,
                                const QString &title, const QString &tags,
                                const QString &pitch = {}, const QString &originalFragment = {},
                                const QDate &today = QDate::currentDate());

// Removes the first open item containing `text`; other lines, the final line break included,
// stay as they are. Nothing happens when the file is absent. Throws when the rewrite fails.
void removeClarificationItem(const QString &file, const QString &text);

// Appends an open item, writing the file's header first when the file does not exist yet.
void addClarificationItem(const QString &file, const QString &text);

// Appends a clarified fragment to the clarified file, creating it when absent.
void addClarifiedEntry(const QString &file, const QString &text);

// What the statistics need from the drafts.
struct DraftTally
{
    int total = 0;
    int scored = 0;
    int uncertain = 0;
};
DraftTally tallyDrafts(const Json &drafts);

// The stats record over the given draft records and the package and clarification files.
Json computeStats(const Json &drafts, const QString &packagesDir, const QString &mediaDir,
                  const QString &needClarificationFile, const QString &clarifiedFile);
Json computeStats(const DraftTally &drafts, const QString &packagesDir, const QString &mediaDir,
                  const QString &needClarificationFile, const QString &clarifiedFile);

// Appends "\n\n## <name>\n\n<body>\n" unless the draft already holds "## <name>". Returns whether
// it appended. Throws std::runtime_error when the draft cannot be read or rewritten.
bool appendSection(const QString &draftFile, const QString &name, const QString &body);

} // namespace murvel
