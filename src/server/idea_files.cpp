/*
 * Reads and writes the markdown files that hold ideas: drafts, packages and the two clarification
 * lists. A draft's bytes are decoded as strict UTF-8 and scanned line by line into a JSON record
 * with title, status, tags, section flags, a hash of the bytes, file times and a media count taken
 * from a media folder named after the file. Listings sort a folder's .md files and parse each one.
 * New drafts come from a template with placeholders filled in and a free file name. Clarification
 * files grow by read, append and atomic replace, and the statistics combine a draft tally with
 * package and clarification counts.
 */
#include "idea_files.h"

#include "common/atomic_file.h"
#include "common/secrets.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <stdexcept>

namespace murvel {

namespace {

// Left out of the drafts listing, and also the file name looked for in the assets folder.
const QString kTemplateName = QStringLiteral("000_TEMPLATE.md");
// Room for "_N", ".md" and two conflict copies' additions (a copy of a copy) under every file
// system's limit of 255 bytes on one name, so no copy of a new draft needs a shortened name.
constexpr qsizetype kMaxDraftStem = 100;
// An open checklist item; a ticked "- [x]" line does not start with this mark.
const QString kOpenItemMark = QStringLiteral("- [ ]");

QString withoutMdSuffix(const QString &fileName)
{
    // "A.md" becomes "A"; a name without the suffix, such as "A.txt", comes back unchanged.
    return fileName.endsWith(QLatin1String(".md")) ? fileName.chopped(3) : fileName;
}

// "**Label:** rest" → "rest" trimmed, or nothing when the line does not begin with the label.
std::optional<QString> afterLabel(const QString &line, QLatin1String label)
{
    // The label must open the line with no leading blanks; "**Status:** Review " gives "Review".
    if (!line.startsWith(label))
        return std::nullopt;
    return line.mid(label.size()).trimmed();
}

bool isOpenItem(const QString &line)
{
    // Leading white space is allowed, so an indented "  - [ ] item" still counts as open.
    return line.trimmed().startsWith(kOpenItemMark);
}

// True when the scorecard section holds a bold label followed by a number at a line end.
bool scorecardIsScored(const QString &text)
{
    const qsizetype start = text.indexOf(QLatin1String("## Scorecard"));
    if (start < 0)
        return false;
    QString section = text.mid(start);
    // The section runs from the first Scorecard heading up to the next line starting with "## ",
    // or to the end of the text.
    const qsizetype nextHeading = section.indexOf(QLatin1String("\n## "), 1);
    if (nextHeading >= 0)
        section.truncate(nextHeading);
    // "*   **Utility:** 7" matches, while the template's "*   **Utility:** [0-10]" does not, so a
    // freshly created draft is not scored.
    static const QRegularExpression scoredLine(
        QStringLiteral("\\*\\*[^*]+\\*\\*\\s*(\\d+(?:\\.\\d+)?)\\s*$"),
        QRegularExpression::MultilineOption);
    return scoredLine.match(section).hasMatch();
}

// The template's Tags line, when it is still empty, takes the tags given on creation (a template
// with the "[comma, separated, tags]" placeholder has them already). Line breaks would start new
// lines in the draft, so they become blanks.
void fillEmptyTagsLine(QString &text, QString tags)
{
    tags.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    tags = tags.trimmed();
    if (tags.isEmpty())
        return;
    static const QRegularExpression emptyTagsLine(QStringLiteral("^\\*\\*Tags:\\*\\*[ \\t]*$"),
                                                  QRegularExpression::MultilineOption);
    // Only the first empty Tags line is filled; any later one stays empty.
    const QRegularExpressionMatch match = emptyTagsLine.match(text);
    if (match.hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("**Tags:** ") + tags);
}

Json listIdeaFiles(const QString &dir, const QString &mediaDir, bool skipTemplate)
{
    Json records = Json::array();
    QDir directory(dir);
    if (!directory.exists())
        return records;
    // Hidden files are included, so a dot-name ending in .md is listed too; QDir sorting is off
    // because the sort below replaces it.
    QFileInfoList entries =
        directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    // Plain code-unit order, independent of locale.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.fileName() < b.fileName();
    });
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Only .md files are listed, and the template file is skipped for drafts but not for
        // packages.
        if (!name.endsWith(QLatin1String(".md")) || (skipTemplate && name == kTemplateName))
            continue;
        // A file that cannot be read or is not UTF-8 is left out of the listing rather than
        // failing it.
        if (auto record = parseDraft(entry.filePath(), mediaDir))
            records.push_back(std::move(*record));
    }
    return records;
}

// Read, append, replace: appends never leave a half-written file behind.
void appendToFileAtomic(const QString &path, const QByteArray &prefixWhenNew, const QByteArray &text)
{
    QByteArray data;
    if (QFileInfo::exists(path)) {
        auto existing = readWholeFile(path);
        if (!existing)
            throw std::runtime_error(("Cannot read " + path).toStdString());
        data = std::move(*existing);
    } else {
        // A new file starts with the prefix, so the first clarification item is written after the
        // list's header.
        data = prefixWhenNew;
    }
    data += text;
    writeFileAtomic(path, data);
}

} // namespace

std::optional<QString> decodeUtf8Text(const QByteArray &bytes)
{
    // Stateless, so a sequence cut off at the end of the file counts as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // One invalid sequence anywhere rejects the whole file instead of producing replacement
    // characters.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString isoUtcTime(const QDateTime &time)
{
    // Converted to UTC first, so the same instant gives the same text whatever the server's time
    // zone.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QString> readUtf8Text(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Text(*bytes);
}

std::optional<Json> readDraftRecord(const QString &filePath, const QString &fileName)
{
    const auto bytes = readWholeFile(filePath);
    if (!bytes)
        return std::nullopt;
    const auto text = decodeUtf8Text(*bytes);
    if (!text)
        return std::nullopt;
    Json record = parseDraftText(fileName, *text);
    // The hash covers the raw file bytes, not the decoded text.
    record["content_hash"] = sstr(sha256Hex(*bytes));
    const QFileInfo info(filePath);
    record["modified"] = sstr(isoUtcTime(info.lastModified()));
    const QDateTime created = info.birthTime();
    // birthTime is invalid on file systems that do not record creation times, and "created" is
    // then JSON null.
    record["created"] = created.isValid() ? Json(sstr(isoUtcTime(created))) : Json();
    return record;
}

Json parseDraftText(const QString &fileName, const QString &text)
{
    // Defaults used when the text has no matching lines: the file name without .md, status
    // "Draft", an empty date and no tags.
    QString title = withoutMdSuffix(fileName);
    QString status = QStringLiteral("Draft");
    QString date;
    Json tags = Json::array();

    // Splitting on "\n" leaves a "\r" at the end of lines in CRLF files; the trimming of titles
    // and values removes it again.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("# "))) {
            // Each later heading, status, tags or date line replaces the earlier value, so the
            // last one in the file wins.
            title = line.mid(2).trimmed();
        } else if (auto value = afterLabel(line, QLatin1String("**Status:**"))) {
            status = *value;
        } else if (auto value = afterLabel(line, QLatin1String("**Tags:**"))) {
            tags = Json::array();
            // Empty pieces are dropped: "**Tags:** a, ,b" gives ["a","b"].
            for (const QString &piece : value->split(QLatin1Char(','))) {
                const QString tag = piece.trimmed();
                if (!tag.isEmpty())
                    tags.push_back(sstr(tag));
            }
        } else if (auto value = afterLabel(line, QLatin1String("**Date:**"))) {
            date = *value;
        }
    }

    Json record = Json::object();
    record["filename"] = sstr(fileName);
    record["title"] = sstr(title);
    record["status"] = sstr(status);
    record["tags"] = std::move(tags);
    record["date"] = sstr(date);
    // These flags test for the text anywhere in the file, not only in headings.
    record["has_scorecard"] = text.contains(QLatin1String("## Scorecard"));
    record["is_scored"] = scorecardIsScored(text);
    record["has_original_fragment"] = text.contains(QLatin1String("## Original Fragment"));
    record["is_uncertain"] = text.contains(QLatin1String("UNCERTAIN INTERPRETATION"));
    record["content"] = sstr(text);
    return record;
}

QString ideaMediaDirectory(const QString &mediaDir, const QString &fileName)
{
    // The media folder of "A.md" is mediaDir + "/A".
    return mediaDir + QLatin1Char('/') + withoutMdSuffix(fileName);
}

int countFilesRecursively(const QString &dir)
{
    int count = 0;
    // Files in every subfolder count, hidden ones included; folders themselves do not, and a
    // missing folder yields 0.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

std::optional<Json> parseDraft(const QString &filePath, const QString &mediaDir)
{
    const QString fileName = QFileInfo(filePath).fileName();
    auto parsed = readDraftRecord(filePath, fileName);
    if (!parsed)
        return std::nullopt;
    Json &record = *parsed;
    const int mediaCount = countFilesRecursively(ideaMediaDirectory(mediaDir, fileName));
    record["has_media"] = mediaCount > 0;
    record["media_count"] = mediaCount;
    return parsed;
}

Json getAllDrafts(const QString &draftsDir, const QString &mediaDir)
{
    // Drafts skip the template file, while packages list every .md file.
    return listIdeaFiles(draftsDir, mediaDir, true);
}

Json getAllPackages(const QString &packagesDir, const QString &mediaDir)
{
    return listIdeaFiles(packagesDir, mediaDir, false);
}

QStringList getClarificationItems(const QString &file)
{
    QStringList items;
    auto bytes = readWholeFile(file);
    if (!bytes)
        return items;
    // Decoded leniently with fromUtf8, unlike drafts; "- [ ] fix the name" yields the item "fix
    // the name".
    for (const QString &line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
        if (isOpenItem(line))
            items.append(line.trimmed().mid(kOpenItemMark.size()).trimmed());
    }
    return items;
}

QString titleToFilename(const QString &title)
{
    // Other characters are dropped first, so "a ! b" still has one run of white space.
    QString name;
    bool inWhiteSpace = false;
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        // Only ASCII letters and digits are kept, upper-cased; "My new-ish idea" becomes
        // "MY_NEWISH_IDEA.md", and letters outside ASCII are dropped.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            name.append(c.toUpper());
            inWhiteSpace = false;
        } else if (c.isSpace() && !inWhiteSpace) {
            name.append(QLatin1Char('_'));
            inWhiteSpace = true;
        }
    }
    return name + QStringLiteral(".md");
}

QString draftFileName(const QString &title, const QDate &today)
{
    QString stem = withoutMdSuffix(titleToFilename(title));
    if (stem.size() > kMaxDraftStem) {
        // Whole words where the cut leaves at least half of the room, else a hard cut.
        const qsizetype lastGap = stem.lastIndexOf(QLatin1Char('_'), kMaxDraftStem);
        stem.truncate(lastGap >= kMaxDraftStem / 2 ? lastGap : kMaxDraftStem);
    }
    // Trailing separators go, so "Idea !" gives "IDEA" rather than "IDEA_".
    while (stem.endsWith(QLatin1Char('_')))
        stem.chop(1);
    const bool hasLetterOrDigit = std::any_of(stem.begin(), stem.end(), [](QChar c) { return c != QLatin1Char('_'); });
    // A title with no ASCII letter or digit, such as "!!!", leaves an empty stem and gets a name
    // built from the day's date.
    if (!hasLetterOrDigit)
        stem = QStringLiteral("IDEA_") + today.toString(QStringLiteral("yyyyMMdd"));
    return stem + QStringLiteral(".md");
}

QString builtInTemplate()
{
    // The name and "{date}" placeholders are filled at creation, the empty Tags line takes the
    // given tags, and the scorecard placeholders are not numbers, so is_scored stays false.
    return QStringLiteral(
        "# [Idea Name]\n"
        "**Date:** {date}\n"
        "**Status:** Draft\n"
        "**Tags:** \n"
        "\n"
        "## The Pitch\n"
        "*One sentence summary.*\n"
        "\n"
        "## The \"Murvel\" Review (Why is this cool?)\n"
        "*   Unfiltered thoughts.\n"
        "\n"
        "## The \"Suit\" Check (Feasibility)\n"
        "*   **Tech Stack:** TBD\n"
        "*   **Complexity:** TBD\n"
        "\n"
        "## Scorecard\n"
        "*   **Ease to Create:** [0-10]\n"
        "*   **Profitability:** [0-10]\n"
        "*   **Personal Want:** [User Scored]\n"
        "*   **Viral Potential:** [0-10]\n"
        "*   **Utility:** [0-10]\n"
        "\n"
        "## Action Items\n"
        "- [ ] Refine this document\n");
}

QString getTemplate(const QString &dataTemplateFile, const QString &assetDir)
{
    const QString assetTemplate = assetDir + QStringLiteral("/assets/web/") + kTemplateName;
    // The data folder's template wins over the assets copy; a file that is missing or not UTF-8
    // counts as absent, and the built-in text is the last resort.
    for (const QString &candidate : {dataTemplateFile, assetTemplate}) {
        if (auto text = readUtf8Text(candidate))
            return *text;
    }
    return builtInTemplate();
}

QString createDraftFromTemplate(const QString &draftsDir, const QString &templateText,
                                const QString &title, const QString &tags, const QString &pitch,
                                const QString &originalFragment, const QDate &today)
{
    const QString date = today.toString(QStringLiteral("yyyy-MM-dd"));
    QString text = templateText;
    // Each placeholder is replaced everywhere it occurs, so a template that repeats one gets every
    // copy filled.
    text.replace(QLatin1String("[Idea Name]"), title)
        .replace(QLatin1String("2026-01-05"), date)
        .replace(QLatin1String("{date}"), date)
        .replace(QLatin1String("[Draft/Review/Approved/Rejected]"), QLatin1String("Draft"))
        .replace(QLatin1String("[comma, separated, tags]"), tags);
    if (!pitch.isEmpty()) {
        // Either wording of the summary placeholder takes the pitch.
        text.replace(QLatin1String("*One sentence summary of the idea.*"), pitch)
            .replace(QLatin1String("*One sentence summary.*"), pitch);
    }
    fillEmptyTagsLine(text, tags);
    if (!originalFragment.isEmpty())
        text += QStringLiteral("\n## Original Fragment\n> ") + originalFragment + QLatin1Char('\n');

    // draftFileName only yields [A-Z0-9_] names, so the file stays inside draftsDir.
    const QDir drafts(draftsDir);
    QString name = draftFileName(title, today);
    const QString stem = withoutMdSuffix(name);
    // If "A.md" is taken the name becomes "A_1.md", then "A_2.md", and so on until a free one is
    // found.
    for (int n = 1; QFileInfo::exists(drafts.filePath(name)); ++n)
        name = stem + QLatin1Char('_') + QString::number(n) + QStringLiteral(".md");
    writeFileAtomic(drafts.filePath(name), text.toUtf8());
    return name;
}

void removeClarificationItem(const QString &file, const QString &text)
{
    // A missing file has no item to remove, which is not an error.
    if (!QFileInfo::exists(file))
        return;
    auto bytes = readWholeFile(file);
    if (!bytes)
        throw std::runtime_error(("Cannot read " + file).toStdString());
    // Lines are tested decoded but kept as raw bytes, so nothing else in the file changes.
    QList<QByteArray> lines = bytes->split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        // Only the first open line containing the text as a substring is removed, and the rest of
        // the file keeps its exact bytes.
        if (isOpenItem(line) && line.contains(text)) {
            lines.removeAt(i);
            writeFileAtomic(file, lines.join('\n'));
            return;
        }
    }
}

void addClarificationItem(const QString &file, const QString &text)
{
    // Written only when the file is new, ahead of the first item.
    static const QByteArray header = QByteArrayLiteral(
        "# NEED CLARIFICATION\n**Status:** Awaiting Input\n\nThe following fragments need elaboration:\n\n");
    appendToFileAtomic(file, header, (QStringLiteral("- [ ] ") + text + QLatin1Char('\n')).toUtf8());
}

void addClarifiedEntry(const QString &file, const QString &text)
{
    // Each entry opens with a "## " heading, which computeStats counts as one clarified item.
    const QString entry = QStringLiteral("\n## ") + text + QStringLiteral("\n(Processed via Kindral)\n\n");
    appendToFileAtomic(file, {}, entry.toUtf8());
}

DraftTally tallyDrafts(const Json &drafts)
{
    DraftTally tally;
    for (const Json &draft : drafts) {
        ++tally.total;
        // A record without these flags counts as neither scored nor uncertain.
        tally.scored += draft.value("is_scored", false) ? 1 : 0;
        tally.uncertain += draft.value("is_uncertain", false) ? 1 : 0;
    }
    return tally;
}

Json computeStats(const Json &drafts, const QString &packagesDir, const QString &mediaDir,
                  const QString &needClarificationFile, const QString &clarifiedFile)
{
    return computeStats(tallyDrafts(drafts), packagesDir, mediaDir, needClarificationFile, clarifiedFile);
}

Json computeStats(const DraftTally &drafts, const QString &packagesDir, const QString &mediaDir,
                  const QString &needClarificationFile, const QString &clarifiedFile)
{
    // "## " cannot overlap itself, so counting occurrences counts non-overlapping ones.
    const auto clarified = readWholeFile(clarifiedFile);
    Json stats = Json::object();
    stats["total_drafts"] = drafts.total;
    // Packages are read and parsed in full just to be counted.
    stats["total_packages"] = getAllPackages(packagesDir, mediaDir).size();
    stats["needs_clarification_count"] = getClarificationItems(needClarificationFile).size();
    // Counts "## " anywhere in the file, including text in the middle of a line; an unreadable
    // file counts 0.
    stats["clarified_count"] = clarified ? clarified->count(QByteArrayView("## ")) : 0;
    stats["scored_count"] = drafts.scored;
    // Derived from the tally: 10 drafts with 4 scored gives 6 unscored.
    stats["unscored_count"] = drafts.total - drafts.scored;
    stats["flagged_uncertain_count"] = drafts.uncertain;
    return stats;
}

bool appendSection(const QString &draftFile, const QString &name, const QString &body)
{
    auto bytes = readWholeFile(draftFile);
    if (!bytes)
        throw std::runtime_error(("Cannot read " + draftFile).toStdString());
    // Any occurrence of "## " plus the name in the file counts as the section being present, and
    // nothing is written.
    if (bytes->contains((QStringLiteral("## ") + name).toUtf8()))
        return false;
    // The two leading line breaks put a blank line between the existing text and the new heading.
    const QString section = QStringLiteral("\n\n## ") + name + QStringLiteral("\n\n") + body + QLatin1Char('\n');
    writeFileAtomic(draftFile, *bytes + section.toUtf8());
    return true;
}

} // namespace murvel
