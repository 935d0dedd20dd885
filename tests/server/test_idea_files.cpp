/*
 * Exercises the idea-file layer: parsing Markdown drafts into JSON records, listing drafts and
 * packages, turning titles into file names, choosing and filling templates, keeping the
 * clarification list, counting stats and appending sections. init gives each test a fresh
 * temporary directory, and path maps relative names into it. Table-driven tests pair a _data
 * function that adds rows with a test function that fetches them. JSON results are compared as
 * serialized text through QCOMPARE_JSON, so key order counts wherever a whole object is compared.
 */
#include "server/idea_files.h"
#include "common/secrets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace murvel;

// Compares JSON values through their text, which also shows both sides on failure.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonBytes(actual), jsonBytes(expected))

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty file read
// the same.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates parent folders first; a failed check records the failure and returns from this helper
// only.
void writeBytes(const QString &path, const QByteArray &data)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Keeps the listing's order, so comparisons also check sorting.
QStringList filenamesOf(const Json &records)
{
    QStringList names;
    for (const Json &record : records)
        names.append(qstr(record["filename"].get<std::string>()));
    return names;
}

// Replaces whatever follows the criterion's scorecard label up to the line break, e.g. "*
// **Utility:** [User Scored]" with value "8" becomes "*   **Utility:** 8"; only the first matching
// line changes.
QString withScore(const QString &text, const QString &criterion, const QString &value)
{
    QString changed = text;
    const QString line = "*   **" + criterion + ":** ";
    const qsizetype at = changed.indexOf(line);
    const qsizetype end = changed.indexOf('\n', at);
    return changed.replace(at + line.size(), end - at - line.size(), value);
}

} // namespace

class TestIdeaFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString &relative) const { return _dir->filePath(relative); }

    // Stats read packages, the clarification list and the clarified log from fixed names inside
    // the temporary directory; files not written by a test are simply absent.
    QByteArray statsText(const Json &drafts) const
    {
        return jsonBytes(computeStats(drafts, path("PACKAGES"), path("MEDIA"),
                                      path("NEEDCLARIFICATION.md"), path("clarified.md")));
    }

private slots:
    void init()
    {
        // Replacing the pointer destroys the previous directory, and QTemporaryDir removes its
        // contents on destruction, so tests never see each other's files.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void recordFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("title") << "# My Idea  \nbody" << "title" << QByteArray(R"("My Idea")");
        QTest::newRow("last title wins") << "# First\n# Second\n" << "title" << QByteArray(R"("Second")");
        // Without a level-one heading the title is the file name without ".md".
        QTest::newRow("title falls back to name") << "no heading" << "title" << QByteArray(R"("IDEA")");
        // Only a line starting with exactly "# " counts: a deeper heading or a leading blank
        // leaves the fallback in place.
        QTest::newRow("level two is no title") << "## Section" << "title" << QByteArray(R"("IDEA")");
        QTest::newRow("indented title ignored") << " # Indented" << "title" << QByteArray(R"("IDEA")");
        // An empty heading still wins over the fallback and yields an empty title.
        QTest::newRow("empty title") << "# \n" << "title" << QByteArray(R"("")");
        QTest::newRow("crlf title") << "# Windows\r\nx" << "title" << QByteArray(R"("Windows")");
        QTest::newRow("status default") << "# T" << "status" << QByteArray(R"("Draft")");
        QTest::newRow("status trimmed") << "**Status:**   Review  " << "status" << QByteArray(R"("Review")");
        QTest::newRow("last status wins") << "**Status:** A\n**Status:** B" << "status" << QByteArray(R"("B")");
        // Tags are split on commas, trimmed, and empty pieces dropped; "a, ,b ," gives two tags.
        QTest::newRow("tags split") << "**Tags:** a, ,b ," << "tags" << QByteArray(R"(["a","b"])");
        QTest::newRow("tags empty line") << "**Tags:** " << "tags" << QByteArray("[]");
        QTest::newRow("tags absent") << "# T" << "tags" << QByteArray("[]");
        QTest::newRow("last tags line wins") << "**Tags:** a\n**Tags:** c, d" << "tags"
                                             << QByteArray(R"(["c","d"])");
        // A trailing carriage return is stripped from field values as well as from titles.
        QTest::newRow("date") << "**Date:** 2025-03-04\r" << "date" << QByteArray(R"("2025-03-04")");
        QTest::newRow("date absent") << "# T" << "date" << QByteArray(R"("")");
        QTest::newRow("original fragment") << "## Original Fragment\n> x" << "has_original_fragment"
                                           << QByteArray("true");
        QTest::newRow("no original fragment") << "# T" << "has_original_fragment" << QByteArray("false");
        QTest::newRow("uncertain") << "Note: UNCERTAIN INTERPRETATION here" << "is_uncertain"
                                   << QByteArray("true");
        // The uncertainty marker is matched in upper case only.
        QTest::newRow("uncertain is case-sensitive") << "uncertain interpretation" << "is_uncertain"
                                                     << QByteArray("false");
        // Content is the full text unchanged, non-ASCII bytes included.
        QTest::newRow("content") << "# T\n\xc3\xa9\n" << "content" << QByteArray("\"# T\\n\xc3\xa9\\n\"");
    }
    void recordFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        const Json record = parseDraftText("IDEA.md", text);
        // expected is JSON text, parsed here so the comparison is made value against value.
        QCOMPARE_JSON(record[sstr(key)], *parseJson(expected));
    }

    // A draft is scored only when, inside its Scorecard section, some criterion value is a whole
    // or decimal number with at most trailing blanks; placeholders, trailing words and numbers
    // under a later heading do not count.
    void scorecard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasScorecard");
        QTest::addColumn<bool>("isScored");

        const QString tpl = builtInTemplate();
        QTest::newRow("template placeholders") << tpl << true << false;
        QTest::newRow("one criterion scored") << withScore(tpl, "Ease to Create", "7") << true << true;
        QTest::newRow("decimal score") << withScore(tpl, "Utility", "7.5") << true << true;
        QTest::newRow("score with trailing blanks") << withScore(tpl, "Utility", "10  ") << true << true;
        QTest::newRow("score followed by words") << withScore(tpl, "Utility", "7 maybe") << true << false;
        QTest::newRow("personal want scored") << withScore(tpl, "Personal Want", "3") << true << true;
        QTest::newRow("number under a later heading")
            << tpl + "\n## Notes\n*   **Budget:** 500\n" << true << false;
        // The section may run to the end of the file without a closing heading.
        QTest::newRow("scorecard last in file") << "# T\n## Scorecard\n*   **Utility:** 4" << true << true;
        // A criterion line outside any Scorecard heading gives neither flag.
        QTest::newRow("no scorecard") << "# T\n*   **Utility:** 9\n" << false << false;
        QTest::newRow("crlf lines") << "## Scorecard\r\n*   **Utility:** 6\r\n## Next\r\n" << true << true;
    }
    void scorecard()
    {
        QFETCH(QString, text);
        QFETCH(bool, hasScorecard);
        QFETCH(bool, isScored);
        const Json record = parseDraftText("IDEA.md", text);
        QCOMPARE(record["has_scorecard"].get<bool>(), hasScorecard);
        QCOMPARE(record["is_scored"].get<bool>(), isScored);
    }

    void recordKeyOrderAndMedia()
    {
        // The media folder is found by the draft's name without ".md", here MEDIA/IDEA.
        writeBytes(path("DRAFTS/IDEA.md"), "# Idea\n");
        writeBytes(path("MEDIA/IDEA/original/a.mp4"), "a");
        writeBytes(path("MEDIA/IDEA/audio/b.wav"), "b");
        writeBytes(path("MEDIA/IDEA/transcripts/deep/c.txt"), "c");
        writeBytes(path("MEDIA/IDEA/.hidden"), "d");
        QVERIFY(QDir().mkpath(path("MEDIA/IDEA/thumbnails/empty")));

        const auto record = parseDraft(path("DRAFTS/IDEA.md"), path("MEDIA"));
        QVERIFY(record);
        std::vector<std::string> keys;
        for (auto it = record->begin(); it != record->end(); ++it)
            keys.push_back(it.key());
        // The record keeps this exact key order, which matters because records are serialized and
        // compared as text.
        QCOMPARE(keys, (std::vector<std::string>{"filename", "title", "status", "tags", "date",
                                                 "has_scorecard", "is_scored", "has_original_fragment",
                                                 "is_uncertain", "content", "content_hash", "modified", "created",
                                                 "has_media", "media_count"}));
        // The hash covers the file's bytes as written.
        QCOMPARE_JSON((*record)["content_hash"], Json(sstr(sha256Hex("# Idea\n"))));
        // The file's own times, in UTC with a zone so they sort as text; "created" where kept.
        const QDateTime modified = QFileInfo(path("DRAFTS/IDEA.md")).lastModified().toUTC();
        // Modification time is rendered in UTC with milliseconds and a trailing Z, matching the
        // file system's own value.
        QCOMPARE_JSON((*record)["modified"], Json(sstr(modified.toString(Qt::ISODateWithMs))));
        QVERIFY(qstr((*record)["modified"].get<std::string>()).endsWith(QLatin1Char('Z')));
        // Creation time depends on the file system, so it may be null.
        QVERIFY((*record)["created"].is_null() || (*record)["created"].is_string());
        QCOMPARE_JSON((*record)["filename"], Json("IDEA.md"));
        QCOMPARE_JSON((*record)["has_media"], Json(true));
        // Four files were written under MEDIA/IDEA across nested, hidden and empty-folder cases,
        // and the count comes to 4.
        QCOMPARE_JSON((*record)["media_count"], Json(4));
    }

    void mediaAbsentOrEmpty()
    {
        writeBytes(path("DRAFTS/A.md"), "# A\n");
        writeBytes(path("DRAFTS/B.md"), "# B\n");
        // B has a media folder holding only an empty subfolder, which still yields no media; A has
        // none at all.
        QVERIFY(QDir().mkpath(path("MEDIA/B/audio")));
        for (const char *name : {"A.md", "B.md"}) {
            const auto record = parseDraft(path("DRAFTS/") + name, path("MEDIA"));
            QVERIFY(record);
            QCOMPARE_JSON((*record)["has_media"], Json(false));
            QCOMPARE_JSON((*record)["media_count"], Json(0));
        }
    }

    void unreadableTextIsSkipped_data()
    {
        // Each row holds bytes that are not valid UTF-8.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("invalid byte") << QByteArray("# Bad \xff title\n");
        QTest::newRow("cut-off sequence at end") << QByteArray("# Caf\xc3");
        QTest::newRow("encoded surrogate") << QByteArray("# \xed\xa0\x80\n");
    }
    void unreadableTextIsSkipped()
    {
        QFETCH(QByteArray, bytes);
        writeBytes(path("DRAFTS/BAD.md"), bytes);
        writeBytes(path("DRAFTS/GOOD.md"), "# Good\n");
        // A draft that fails to decode yields no record, and the listing skips it rather than
        // failing as a whole.
        QVERIFY(!parseDraft(path("DRAFTS/BAD.md"), path("MEDIA")));
        QCOMPARE(filenamesOf(getAllDrafts(path("DRAFTS"), path("MEDIA"))), QStringList{"GOOD.md"});
    }

    void missingFileHasNoRecord()
    {
        QVERIFY(!parseDraft(path("DRAFTS/NONE.md"), path("MEDIA")));
    }

    void byteOrderMarkDoesNotHideTheTitle()
    {
        // A leading UTF-8 byte order mark is dropped before headings are read; otherwise the first
        // line would not start with "# ".
        writeBytes(path("DRAFTS/BOM.md"), "\xef\xbb\xbf# With mark\n");
        const auto record = parseDraft(path("DRAFTS/BOM.md"), path("MEDIA"));
        QVERIFY(record);
        QCOMPARE_JSON((*record)["title"], Json("With mark"));
    }

    void listings()
    {
        for (const char *name : {"b.md", "A.md", "Z.md", "000_TEMPLATE.md", "notes.MD", "readme.txt", ".md"})
            writeBytes(path("DRAFTS/") + name, "# x\n");
        QVERIFY(QDir().mkpath(path("DRAFTS/folder.md")));
        writeBytes(path("PACKAGES/PKG_A.md"), "# A\n");
        writeBytes(path("PACKAGES/000_TEMPLATE.md"), "# T\n");

        // Draft listings take only regular files ending in lower-case ".md", leave out the
        // template, and sort by character code, so upper-case names come before "b.md" and the
        // bare ".md" comes first.
        QCOMPARE(filenamesOf(getAllDrafts(path("DRAFTS"), path("MEDIA"))),
                 (QStringList{".md", "A.md", "Z.md", "b.md"}));
        // Package listings keep the template file.
        QCOMPARE(filenamesOf(getAllPackages(path("PACKAGES"), path("MEDIA"))),
                 (QStringList{"000_TEMPLATE.md", "PKG_A.md"}));
        // A missing folder gives an empty array, not an error.
        QCOMPARE_JSON(getAllDrafts(path("NOPE"), path("MEDIA")), Json::array());
        QCOMPARE_JSON(getAllPackages(path("NOPE"), path("MEDIA")), Json::array());
    }

    // Titles are upper-cased, characters other than ASCII letters, digits and white space are
    // dropped, then each run of white space, including Unicode spaces, becomes one underscore;
    // leading and trailing runs are kept.
    void titleToFilenameTable_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("punctuation") << "My idea: v2!" << "MY_IDEA_V2.md";
        QTest::newRow("accented letter dropped") << "Café au lait" << "CAF_AU_LAIT.md";
        QTest::newRow("nothing left") << "!!!" << ".md";
        QTest::newRow("empty") << "" << ".md";
        QTest::newRow("leading blank") << " lead" << "_LEAD.md";
        QTest::newRow("trailing blank") << "trail " << "TRAIL_.md";
        QTest::newRow("mixed white space run") << "a \t\n b" << "A_B.md";
        // Removal happens before runs are joined: "a ! b" loses "!" and its two blanks merge into
        // one underscore.
        QTest::newRow("run joined after removal") << "a ! b" << "A_B.md";
        QTest::newRow("no-break space") << QString("a") + QChar(0x00A0) + "b" << "A_B.md";
        QTest::newRow("ideographic space") << QString("a") + QChar(0x3000) + "b" << "A_B.md";
        QTest::newRow("path characters") << "../etc/passwd" << "ETCPASSWD.md";
        QTest::newRow("digits kept") << "v2 2025" << "V2_2025.md";
        // Letters are dropped rather than upper-cased into longer forms, so "ß" does not become
        // "SS".
        QTest::newRow("sharp s dropped, not upper-cased to SS") << "straße" << "STRAE.md";
    }
    void titleToFilenameTable()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(titleToFilename(title), expected);
    }

    // Builds on titleToFilename, then keeps at most 100 characters of the stem, drops trailing
    // underscores, and falls back to IDEA_ plus the date as yyyyMMdd when nothing is left.
    void draftFileNameTable_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "My idea: v2!" << "MY_IDEA_V2.md";
        QTest::newRow("nothing left") << "!!!" << "IDEA_20250203.md";
        QTest::newRow("no Latin letters") << "日本語" << "IDEA_20250203.md";
        // "日本 語" leaves a single underscore, which trimming removes, so the fallback is used.
        QTest::newRow("only a gap left") << "日本 語" << "IDEA_20250203.md";
        QTest::newRow("no trailing gap") << "Idea 日本語" << "IDEA.md";
        // Forty "WORD_" give 200 characters; the first 100 end in an underscore, which is trimmed,
        // leaving 99.
        QTest::newRow("cut at a word") << QString("word ").repeated(40) << QString("WORD_").repeated(20).chopped(1) + ".md";
        QTest::newRow("cut inside one long word") << "a" + QString(200, 'b') << "A" + QString(99, 'B') + ".md";
        // The cut counts characters, not words: "AB_" plus 97 C's fills the 100.
        QTest::newRow("short first word, then a long one")
            << "ab " + QString(200, 'c') << "AB_" + QString(97, 'C') + ".md";
    }
    void draftFileNameTable()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(draftFileName(title, QDate(2025, 2, 3)), expected);
    }

    void builtInTemplateLines()
    {
        const QStringList lines = builtInTemplate().split('\n');
        // 24 lines, each ending with a line break, so splitting leaves an empty last element.
        QCOMPARE(lines.size(), 25); // 24 lines, each ending with a line break
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines[0], QStringLiteral("# [Idea Name]"));
        QCOMPARE(lines[3], QStringLiteral("**Tags:** "));
        QCOMPARE(lines[8], QStringLiteral("## The \"Murvel\" Review (Why is this cool?)"));
        QCOMPARE(lines[18], QStringLiteral("*   **Personal Want:** [User Scored]"));
        QCOMPARE(lines[23], QStringLiteral("- [ ] Refine this document"));
    }

    // Lookup order is the data-folder template, then assets/web under the package folder, then the
    // built-in text.
    void templateLookupOrder()
    {
        const QString dataTemplate = path("data/000_TEMPLATE.md");
        const QString assetDir = path("pkg");
        QCOMPARE(getTemplate(dataTemplate, assetDir), builtInTemplate());

        writeBytes(assetDir + "/assets/web/000_TEMPLATE.md", "asset template");
        QCOMPARE(getTemplate(dataTemplate, assetDir), QStringLiteral("asset template"));

        writeBytes(dataTemplate, "data template");
        QCOMPARE(getTemplate(dataTemplate, assetDir), QStringLiteral("data template"));

        // A data template that is not valid UTF-8 is passed over for the next source rather than
        // used.
        writeBytes(dataTemplate, "not \xff text");
        QCOMPARE(getTemplate(dataTemplate, assetDir), QStringLiteral("asset template"));
    }

    void createFromBuiltInTemplate()
    {
        const QString drafts = path("DRAFTS");
        QVERIFY(QDir().mkpath(drafts));
        const QDate day(2025, 2, 3);
        // An existing name gets _1, _2 and so on; every copy holds the same text.
        QCOMPARE(createDraftFromTemplate(drafts, builtInTemplate(), "Test", "a, b", {}, {}, day),
                 QStringLiteral("TEST.md"));
        QCOMPARE(createDraftFromTemplate(drafts, builtInTemplate(), "Test", "a, b", {}, {}, day),
                 QStringLiteral("TEST_1.md"));
        QCOMPARE(createDraftFromTemplate(drafts, builtInTemplate(), "Test", "a, b", {}, {}, day),
                 QStringLiteral("TEST_2.md"));

        const QString text = QString::fromUtf8(readBytes(drafts + "/TEST.md"));
        // The built-in template has no tags placeholder: its empty Tags line takes them.
        QVERIFY(text.startsWith("# Test\n**Date:** 2025-02-03\n**Status:** Draft\n**Tags:** a, b\n"));
        QVERIFY(text.endsWith("- [ ] Refine this document\n"));
        QVERIFY(text.contains("*One sentence summary.*"));
        QCOMPARE(readBytes(drafts + "/TEST_2.md"), text.toUtf8());

        // Reading the created draft back gives the date and tags that were passed in.
        const Json record = parseDraftText("TEST.md", text);
        QCOMPARE_JSON(record["date"], Json("2025-02-03"));
        QCOMPARE_JSON(record["tags"], Json({"a", "b"}));
    }

    void createFromTemplateFileWithPitchAndFragment()
    {
        const QString drafts = path("DRAFTS");
        QVERIFY(QDir().mkpath(drafts));
        const QString tpl = "# [Idea Name]\n**Date:** 2026-01-05\n**Status:** [Draft/Review/Approved/Rejected]\n"
                            "**Tags:** [comma, separated, tags]\n*One sentence summary of the idea.*\n"
                            "[Idea Name] again\n";
        // Every "[Idea Name]", the status and tags placeholders and the summary line are replaced;
        // a literal date line is overwritten with the given day, and a non-empty fragment is
        // appended as a quoted "Original Fragment" section.
        const QString name = createDraftFromTemplate(drafts, tpl, "Café Idea", "x, y", "It flies.",
                                                     "raw words", QDate(2024, 12, 31));
        QCOMPARE(name, QStringLiteral("CAF_IDEA.md"));
        QCOMPARE(QString::fromUtf8(readBytes(drafts + "/" + name)),
                 QStringLiteral("# Café Idea\n**Date:** 2024-12-31\n**Status:** Draft\n**Tags:** x, y\n"
                                "It flies.\nCafé Idea again\n\n## Original Fragment\n> raw words\n"));
    }

    void createFailsWhenDraftsCannotBeWritten()
    {
        // The drafts folder is not created on demand; failing to write throws.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 createDraftFromTemplate(path("missing/DRAFTS"), builtInTemplate(), "T", {}));
    }

    void clarificationItems()
    {
        const QString file = path("NEEDCLARIFICATION.md");
        // A missing list file yields no items.
        QCOMPARE(getClarificationItems(file), QStringList());
        addClarificationItem(file, "foo bar");
        addClarificationItem(file, "foo");
        // The first addition writes the heading block; each item becomes an unchecked "- [ ] "
        // line.
        QCOMPARE(readBytes(file),
                 QByteArray("# NEED CLARIFICATION\n**Status:** Awaiting Input\n\n"
                            "The following fragments need elaboration:\n\n- [ ] foo bar\n- [ ] foo\n"));

        writeBytes(file, readBytes(file) + "- [x] done\n  - [ ]   indented  \nplain - [ ] no\n");
        // Only unchecked items count: leading blanks before the marker are allowed and the text is
        // trimmed, but checked items and markers in mid-line are ignored.
        QCOMPARE(getClarificationItems(file), (QStringList{"foo bar", "foo", "indented"}));
    }

    void removeOnlyTheFirstMatch()
    {
        const QString file = path("NEEDCLARIFICATION.md");
        // The stray invalid byte must survive the rewrite untouched.
        writeBytes(file, "# H\n- [x] foo done\nfoo plain\n- [ ] foo bar\n- [ ] foo\n\xff tail\n");
        // Each call removes only the first unchecked item matching the text: "foo bar" goes first,
        // then "foo"; checked and plain lines are left alone.
        removeClarificationItem(file, "foo");
        QCOMPARE(readBytes(file), QByteArray("# H\n- [x] foo done\nfoo plain\n- [ ] foo\n\xff tail\n"));
        removeClarificationItem(file, "foo");
        QCOMPARE(readBytes(file), QByteArray("# H\n- [x] foo done\nfoo plain\n\xff tail\n"));
        removeClarificationItem(file, "foo");
        // With no unchecked match left, the file is left unchanged.
        QCOMPARE(readBytes(file), QByteArray("# H\n- [x] foo done\nfoo plain\n\xff tail\n"));
    }

    void removeFromMissingFileCreatesNothing()
    {
        removeClarificationItem(path("NEEDCLARIFICATION.md"), "x");
        // Removing from a missing list does not create it.
        QVERIFY(!QFile::exists(path("NEEDCLARIFICATION.md")));
    }

    void stats()
    {
        const QString scored = withScore(builtInTemplate(), "Utility", "8");
        const Json drafts = Json::array({parseDraftText("A.md", scored),
                                         parseDraftText("B.md", "# B\nUNCERTAIN INTERPRETATION\n"),
                                         parseDraftText("C.md", builtInTemplate())});
        writeBytes(path("PACKAGES/PKG_A.md"), "# A\n");
        writeBytes(path("PACKAGES/PKG_B.md"), "# B\n");
        addClarificationItem(path("NEEDCLARIFICATION.md"), "one");
        addClarificationItem(path("NEEDCLARIFICATION.md"), "two");
        addClarifiedEntry(path("clarified.md"), "first");
        addClarifiedEntry(path("clarified.md"), "second");
        // Each clarified entry is appended as its own level-two section.
        QCOMPARE(readBytes(path("clarified.md")),
                 QByteArray("\n## first\n(Processed via Kindral)\n\n\n## second\n(Processed via Kindral)\n\n"));

        // total_drafts is the array length; A alone is scored, so B, which has no scorecard, and
        // C, which has placeholders only, both count as unscored.
        QCOMPARE(statsText(drafts),
                 QByteArray(R"({"total_drafts":3,"total_packages":2,"needs_clarification_count":2,)"
                            R"("clarified_count":2,"scored_count":1,"unscored_count":2,)"
                            R"("flagged_uncertain_count":1})"));
    }

    void statsWithNothingOnDisk()
    {
        // Absent files count as zero rather than failing.
        QCOMPARE(statsText(Json::array()),
                 QByteArray(R"({"total_drafts":0,"total_packages":0,"needs_clarification_count":0,)"
                            R"("clarified_count":0,"scored_count":0,"unscored_count":0,)"
                            R"("flagged_uncertain_count":0})"));
    }

    void appendSectionOnce()
    {
        const QString draft = path("DRAFTS/IDEA.md");
        writeBytes(draft, "# Idea\n");
        // A new section goes after two blank lines as "## " heading, blank line, body and a final
        // line break.
        QVERIFY(appendSection(draft, "Transcript", "hello"));
        const QByteArray once = "# Idea\n\n\n## Transcript\n\nhello\n";
        QCOMPARE(readBytes(draft), once);
        // When the heading already exists nothing is written and false is returned.
        QVERIFY(!appendSection(draft, "Transcript", "again"));
        QCOMPARE(readBytes(draft), once);
        QVERIFY(appendSection(draft, "Tags", "[[X]]"));
        QCOMPARE(readBytes(draft), once + "\n\n## Tags\n\n[[X]]\n");
    }

    void appendSectionSeesHeadingInsideLongerHeading()
    {
        const QString draft = path("DRAFTS/IDEA.md");
        writeBytes(draft, "# Idea\n### Transcript notes\n");
        // The existing-heading check also matches the title inside a longer heading of another
        // level, so nothing is added.
        QVERIFY(!appendSection(draft, "Transcript", "x"));
        QCOMPARE(readBytes(draft), QByteArray("# Idea\n### Transcript notes\n"));
    }

    void appendSectionToMissingDraftThrows()
    {
        // A missing draft throws instead of being created with the section.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, appendSection(path("DRAFTS/NONE.md"), "T", "b"));
        QVERIFY(!QFile::exists(path("DRAFTS/NONE.md")));
    }
};

QTEST_GUILESS_MAIN(TestIdeaFiles)
#include "test_idea_files.moc"
