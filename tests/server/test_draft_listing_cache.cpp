// The cached drafts listing gives what a fresh read gives, and re-reads exactly what changed.
#include "server/draft_listing_cache.h"
#include "server/idea_files.h"
#include "server/library_watcher.h"

#include "http/gunzip.h"

#include "test_file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>

using namespace murvel;
using namespace murvel::test;

// Compares through the JSON text, which also shows both sides on failure.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonBytes(actual), jsonBytes(Json(expected)))
using namespace std::chrono_literals;

namespace {

// Dates a file or folder back, as if it had been written long ago.
void age(const QString &path, std::chrono::hours by = 1h)
{
    namespace fs = std::filesystem;
    // Sets the stamp to now minus the given span. The path goes through QFile::encodeName so the
    // name reaches std::filesystem in the local file-name encoding. One hour back makes the cache
    // take the file as settled rather than just written (compare recentFilesAreNotTrusted).
    fs::last_write_time(fs::path(QFile::encodeName(path).toStdString()), fs::file_time_type::clock::now() - by);
}

} // namespace

// Each test starts from the library that init builds in a fresh temporary folder. It compares the
// cache with getAllDrafts, the uncached read of the same folders, or with the cache's own parse,
// walk and build counters.
class TestDraftListingCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameRecordsAsFreshRead();
    void unchangedDraftsAreNotReparsed();
    void changedSizeOrTimeIsReparsed();
    void recentFilesAreNotTrusted();
    void mediaCountsFollowChangesInSubfolders();
    void removedDraftsDisappear();
    void unchangedLibraryIsNotWalkedAgain();
    void watcherSeesAnEditThatSizeAndTimeHide();
    void watcherSeesMediaInNewSubfolders();
    void gzipFormFollowsTheListing();
    void fieldSelection_data();
    void fieldSelection();
    void unknownFieldIsRefused();
    void tallyMatchesTheRecords();
    void reportedChangesAreReadWithoutAWalk();

private:
    // Backdates every entry of both folders, so that an edit made afterwards is the only recent
    // change.
    void ageAll();
    QString m_drafts;
    QString m_media;
    // Held through a pointer so init can replace it for every test; the previous folder goes with
    // the previous object.
    std::unique_ptr<QTemporaryDir> m_root;
};

// Lays out drafts that are listed, parsed but unlisted, and skipped. A, B, .hidden.md, bad.md and
// the LINKED.md link are parsed (five), and all but bad.md are listed (four). The template, the
// upper-case extension and the folder named like a draft are passed over.
void TestDraftListingCache::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_drafts = m_root->filePath("DRAFTS");
    m_media = m_root->filePath("MEDIA");
    writeBytes(m_drafts + "/B.md", "# Bee\n**Tags:** x, y\n## Scorecard\n*   **Utility:** 4\n");
    // The UNCERTAIN INTERPRETATION line is what marks A as uncertain in the tally.
    writeBytes(m_drafts + "/A.md", "# Aye\nUNCERTAIN INTERPRETATION\n");
    writeBytes(m_drafts + "/.hidden.md", "# Hidden\n");
    writeBytes(m_drafts + "/000_TEMPLATE.md", "# Template\n");
    writeBytes(m_drafts + "/notes.MD", "# no\n");
    // Bytes that are not valid UTF-8: the file is parsed, but it is left out of the listing.
    writeBytes(m_drafts + "/bad.md", "\xff\xfe not utf-8");
    QVERIFY(QDir().mkpath(m_drafts + "/folder.md"));
    // A link to A is listed as a record of its own, so A's text counts twice in the tally.
    QVERIFY(QFile::link(m_drafts + "/A.md", m_drafts + "/LINKED.md"));
    // The files below MEDIA/A make up A's media count of three. MEDIA/B holds only an empty
    // folder, so B starts at zero.
    writeBytes(m_media + "/A/original/a.mp4", "v");
    writeBytes(m_media + "/A/audio/a.wav", "w");
    writeBytes(m_media + "/A/.hidden", "h");
    QVERIFY(QDir().mkpath(m_media + "/B/empty"));
    writeBytes(m_root->filePath("elsewhere/x.bin"), "x");
    // A folder link from inside MEDIA/A to a folder outside MEDIA.
    QVERIFY(QFile::link(m_root->filePath("elsewhere"), m_media + "/A/linked-folder"));
}

void TestDraftListingCache::ageAll()
{
    for (const QString &dir : {m_drafts, m_media}) {
        // Hidden reaches .hidden.md and MEDIA/A/.hidden, and Subdirectories reaches every level
        // below both folders.
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Links are skipped because std::filesystem::last_write_time follows them. Dating one
            // would only date its target again, and for the linked folder that target lies outside
            // the walk.
            if (!QFileInfo(path).isSymLink())
                age(path);
        }
    }
}

void TestDraftListingCache::sameRecordsAsFreshRead()
{
    DraftListingCache cache(m_drafts, m_media);
    const QByteArray fresh = jsonBytes(getAllDrafts(m_drafts, m_media));
    QCOMPARE(jsonBytes(cache.drafts()), fresh);
    QCOMPARE(cache.draftsJson(), fresh);
    // Aged files carry their new modification times in the records.
    ageAll();
    const QByteArray aged = jsonBytes(getAllDrafts(m_drafts, m_media));
    // The records carry modification times, so aging must change a fresh read. A cache that kept
    // its first answer fails the comparisons below.
    QVERIFY(aged != fresh);
    QCOMPARE(jsonBytes(cache.drafts()), aged);
    QCOMPARE(cache.draftsJson(), aged);
    // Asked twice, the text form must give the same bytes again.
    QCOMPARE(cache.draftsJson(), aged);
    // A hidden draft is listed, while the file that is not UTF-8 is not.
    QVERIFY(fresh.contains("\"filename\":\".hidden.md\""));
    QVERIFY(!fresh.contains("bad.md"));
}

void TestDraftListingCache::unchangedDraftsAreNotReparsed()
{
    ageAll();
    DraftListingCache cache(m_drafts, m_media);
    cache.drafts();
    const qint64 parsed = cache.parsedDrafts();
    const qint64 walked = cache.walkedMediaFolders();
    QCOMPARE(parsed, qint64(5)); // A, B, .hidden, bad and the link
    // One walk for each of MEDIA/A and MEDIA/B, the only media folders that exist.
    QCOMPARE(walked, qint64(2));
    // Nothing changed since the first call, so neither count may move.
    cache.drafts();
    QCOMPARE(cache.parsedDrafts(), parsed);
    QCOMPARE(cache.walkedMediaFolders(), walked);
}

void TestDraftListingCache::changedSizeOrTimeIsReparsed()
{
    ageAll();
    DraftListingCache cache(m_drafts, m_media);
    cache.drafts();
    const qint64 parsed = cache.parsedDrafts();

    // Same size, older time than before: a different stamp still counts as a change.
    writeBytes(m_drafts + "/B.md", "# Bzz\n**Tags:** x, y\n## Scorecard\n*   **Utility:** 4\n");
    age(m_drafts + "/B.md", 2h);
    Json listed = cache.drafts();
    QCOMPARE(cache.parsedDrafts(), parsed + 1);
    // Record 2 is B, and only B was read again.
    QCOMPARE_JSON(listed[2]["title"], "Bzz");

    // The text form is built at this point, so the next edit must replace it rather than be served
    // from it.
    QVERIFY(cache.draftsJson().contains("Bzz"));
    writeBytes(m_drafts + "/B.md", "# Longer title now\n");
    age(m_drafts + "/B.md", 3h);
    // This time the text form asks first, after a size change and a third, still older stamp. The
    // parse count below then shows that drafts() reuses that single read of B: one read per edit,
    // two in all.
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    listed = cache.drafts();
    QCOMPARE(cache.parsedDrafts(), parsed + 2);
    QCOMPARE(jsonBytes(listed), jsonBytes(getAllDrafts(m_drafts, m_media)));
}

void TestDraftListingCache::recentFilesAreNotTrusted()
{
    // Built without ageAll, so every file in the library still counts as just written.
    DraftListingCache cache(m_drafts, m_media);
    cache.drafts();
    const qint64 parsed = cache.parsedDrafts();
    // Written just now: a change within the same time stamp tick must not be missed.
    writeBytes(m_drafts + "/A.md", "# Axe\nUNCERTAIN INTERPRETATION\n");
    QCOMPARE_JSON(cache.drafts()[1]["title"], "Axe");
    // The check is "greater", not "one more": recent files may be read again on every call, so the
    // exact count is left open.
    QVERIFY(cache.parsedDrafts() > parsed);
}

void TestDraftListingCache::mediaCountsFollowChangesInSubfolders()
{
    ageAll();
    DraftListingCache cache(m_drafts, m_media);
    // Record 1 is A, with three media files.
    QCOMPARE_JSON(cache.drafts()[1]["media_count"], 3);
    // A new file in an existing subfolder, with no aging in between, moves A from three to four.
    writeBytes(m_media + "/A/audio/b.wav", "w");
    QCOMPARE_JSON(cache.drafts()[1]["media_count"], 4);
    ageAll();
    // Two new folder levels under MEDIA/B/empty after everything was dated back. The change sits
    // deep below B's folder, yet B's count must go from zero to one.
    writeBytes(m_media + "/B/empty/deeper/file", "f");
    const Json listed = cache.drafts();
    QCOMPARE_JSON(listed[2]["media_count"], 1);
    QCOMPARE_JSON(listed[2]["has_media"], true);
    QCOMPARE(jsonBytes(listed), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    // Removes A's whole media folder while A.md itself stays as it was.
    QVERIFY(QDir(m_media + "/A").removeRecursively());
    // The text form follows a media change of an unchanged draft.
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QCOMPARE_JSON(cache.drafts()[1]["media_count"], 0);
}

void TestDraftListingCache::removedDraftsDisappear()
{
    ageAll();
    DraftListingCache cache(m_drafts, m_media);
    // Four records, because the parsed bad.md is not listed.
    QCOMPARE(cache.drafts().size(), std::size_t(4));
    QVERIFY(QFile::remove(m_drafts + "/B.md"));
    QCOMPARE(jsonBytes(cache.drafts()), jsonBytes(getAllDrafts(m_drafts, m_media)));
    // Removes the whole DRAFTS folder; the exists check lets the line pass either way.
    QVERIFY(!QDir(m_drafts).exists() || QDir(m_drafts).removeRecursively());
    // With no drafts folder the listing is an empty array, not an error.
    QCOMPARE(jsonBytes(cache.drafts()), QByteArray("[]"));
}

void TestDraftListingCache::unchangedLibraryIsNotWalkedAgain()
{
    LibraryWatcher watcher;
    if (!watcher.isActive())
        QSKIP("no file-system notifications on this system");
    // With a watcher, one walk and one build serve the text, the records and the tally alike.
    DraftListingCache cache(m_drafts, m_media, 2s, &watcher);
    cache.draftsJson();
    QCOMPARE(cache.drafts().size(), std::size_t(4));
    cache.tally();
    QCOMPARE(cache.walks(), qint64(1));
    QCOMPARE(cache.builds(), qint64(1));
    // Without a watcher every call looks at the files, but unchanged bytes are not built again.
    ageAll();
    const QByteArray aged = jsonBytes(getAllDrafts(m_drafts, m_media));
    // Built after the aging, so its first walk already sees the settled stamps and its second
    // finds nothing new.
    DraftListingCache unwatched(m_drafts, m_media);
    QCOMPARE(unwatched.draftsJson(), aged);
    QCOMPARE(unwatched.draftsJson(), aged);
    QCOMPARE(unwatched.walks(), qint64(2));
    QCOMPARE(unwatched.builds(), qint64(1));
}

void TestDraftListingCache::watcherSeesAnEditThatSizeAndTimeHide()
{
    ageAll();
    LibraryWatcher watcher;
    if (!watcher.isActive())
        QSKIP("no file-system notifications on this system");
    DraftListingCache cache(m_drafts, m_media, 2s, &watcher);
    QVERIFY(cache.draftsJson().contains("\"Bee\""));
    // Same size, and the old time put back: only the notification tells.
    namespace fs = std::filesystem;
    const fs::path file(QFile::encodeName(m_drafts + "/B.md").toStdString());
    const auto time = fs::last_write_time(file);
    QFile draft(m_drafts + "/B.md");
    // ReadWrite opens without truncating, so the five bytes of "# Bzz" overwrite "# Bee" and the
    // length stays the same.
    QVERIFY(draft.open(QIODevice::ReadWrite));
    draft.write("# Bzz");
    draft.close();
    // Puts the stamp back to its value before the write, so neither size nor time shows the edit.
    fs::last_write_time(file, time);
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QVERIFY(cache.draftsJson().contains("\"Bzz\""));
}

void TestDraftListingCache::watcherSeesMediaInNewSubfolders()
{
    ageAll();
    LibraryWatcher watcher;
    if (!watcher.isActive())
        QSKIP("no file-system notifications on this system");
    DraftListingCache cache(m_drafts, m_media, 2s, &watcher);
    QCOMPARE_JSON(cache.drafts()[2]["media_count"], 0);
    // The file lands two levels inside folders that did not exist when the watch began, and the
    // listing must still see it.
    writeBytes(m_media + "/B/new/deeper/one.jpg", "1");
    QCOMPARE_JSON(cache.drafts()[2]["media_count"], 1);
    // A second file in the now existing deep folder must be seen as well.
    writeBytes(m_media + "/B/new/deeper/two.jpg", "2");
    QCOMPARE_JSON(cache.drafts()[2]["media_count"], 2);
    writeBytes(m_media + "/C/x.jpg", "x"); // no such draft: nothing to show
    // The matching draft arrives after its media, and its record must carry that count.
    writeBytes(m_drafts + "/C.md", "# Sea\n");
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
}

void TestDraftListingCache::gzipFormFollowsTheListing()
{
    LibraryWatcher watcher;
    // There is no isActive check here: the gzip form must follow the listing with or without
    // notifications.
    DraftListingCache cache(m_drafts, m_media, 2s, &watcher);
    // The compressed form unpacks to exactly the text form.
    QCOMPARE(gunzip(cache.draftsGzip()), cache.draftsJson());
    writeBytes(m_drafts + "/D.md", "# Dee\n");
    const QByteArray unzipped = gunzip(cache.draftsGzip());
    QVERIFY(unzipped.contains("\"Dee\""));
    QCOMPARE(unzipped, jsonBytes(getAllDrafts(m_drafts, m_media)));
}

void TestDraftListingCache::fieldSelection_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("members");
    // The kept members come back in the record's own order, not the order asked for. So title,
    // filename, media_count, tags returns as filename, title, tags, media_count.
    QTest::newRow("without content")
        << QStringList{"title", "filename", "media_count", "tags"} << QStringList{"filename", "title", "tags", "media_count"};
    QTest::newRow("one") << QStringList{"is_uncertain"} << QStringList{"is_uncertain"};
    // A field named twice appears once.
    QTest::newRow("repeated") << QStringList{"title", "title"} << QStringList{"title"};
}

void TestDraftListingCache::fieldSelection()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, members);
    DraftListingCache cache(m_drafts, m_media);
    const Json full = getAllDrafts(m_drafts, m_media);
    // With a field list, draftsJson gives only those members. Parsed back, it must be an array as
    // long as the full read.
    const auto selected = parseJson(cache.draftsJson(fields));
    QVERIFY(selected && selected->is_array());
    QCOMPARE(selected->size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        QStringList keys;
        for (auto it = (*selected)[i].begin(); it != (*selected)[i].end(); ++it) {
            keys << qstr(it.key());
            // Each kept value equals that member of the full record at the same index.
            QCOMPARE(jsonBytes(it.value()), jsonBytes(full[i][it.key()]));
        }
        QCOMPARE(keys, members);
    }
    // Kept until the library changes, then built anew.
    QCOMPARE(cache.draftsJson(fields), jsonBytes(*selected));
    writeBytes(m_drafts + "/E.md", "# Eee\n");
    // A new draft must show up in the selected form too.
    QCOMPARE(parseJson(cache.draftsJson(fields))->size(), full.size() + 1);
}

void TestDraftListingCache::unknownFieldIsRefused()
{
    DraftListingCache cache(m_drafts, m_media);
    try {
        cache.draftsJson(QStringList{"title", "secret"});
        QFAIL("an unknown field was accepted");
    } catch (const std::invalid_argument &e) {
        // The refusal is a std::invalid_argument naming the unknown field, even though "title"
        // before it is valid.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unknown field: secret"));
    }
}

void TestDraftListingCache::tallyMatchesTheRecords()
{
    LibraryWatcher watcher;
    DraftListingCache cache(m_drafts, m_media, 2s, &watcher);
    // tallyDrafts over a fresh read is the reference for total, scored and uncertain.
    const DraftTally expected = tallyDrafts(getAllDrafts(m_drafts, m_media));
    const DraftTally tally = cache.tally();
    QCOMPARE(tally.total, expected.total);
    QCOMPARE(tally.scored, expected.scored);
    QCOMPARE(tally.uncertain, expected.uncertain);
    QCOMPARE(tally.uncertain, 2); // A and its link
    writeBytes(m_drafts + "/F.md", "# F\nUNCERTAIN INTERPRETATION\n");
    // A new uncertain draft raises the count by one.
    QCOMPARE(cache.tally().uncertain, 3);
}

void TestDraftListingCache::reportedChangesAreReadWithoutAWalk()
{
    QVERIFY(QFile::remove(m_drafts + "/LINKED.md")); // a link's target changes unreported: walked
    ageAll();
    LibraryWatcher watcher;
    if (!watcher.isActive())
        QSKIP("no file-system notifications on this system");
    // The folders are aged before the watch starts, so the edits below are the only recent
    // changes.
    DraftListingCache cache(m_drafts, m_media, 2s, &watcher);
    cache.draftsJson();
    QFile draft(m_drafts + "/B.md");
    // Append keeps B's text and adds the uncertain marker, which changes B's size.
    QVERIFY(draft.open(QIODevice::Append));
    draft.write("UNCERTAIN INTERPRETATION\n");
    draft.close();
    writeBytes(m_drafts + "/AA.md", "# Double\n");
    QVERIFY(QFile::remove(m_drafts + "/.hidden.md"));
    writeBytes(m_media + "/A/audio/more.wav", "w");
    writeBytes(m_media + "/AA/original/first.mp4", "v");
    // Not a .md file, so it must add neither a record nor a parse.
    writeBytes(m_drafts + "/notes.txt", "not a draft");
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    // A and now B are uncertain: the link is gone, and .hidden.md was never marked.
    QCOMPARE(cache.tally().uncertain, 2);
    // One walk in all: every change above reached the cache through notifications.
    QCOMPARE(cache.walks(), qint64(1));
    QCOMPARE(cache.parsedDrafts(), qint64(6)); // A, B, .hidden and bad, then B again and AA
}

QTEST_GUILESS_MAIN(TestDraftListingCache)
#include "test_draft_listing_cache.moc"
