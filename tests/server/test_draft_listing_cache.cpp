// The cached drafts listing gives what a fresh read gives, and re-reads exactly what changed.
#include "server/draft_listing_cache.h"
#include "server/idea_files.h"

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
    fs::last_write_time(fs::path(QFile::encodeName(path).toStdString()), fs::file_time_type::clock::now() - by);
}

} // namespace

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

private:
    void ageAll();
    QString m_drafts;
    QString m_media;
    std::unique_ptr<QTemporaryDir> m_root;
};

void TestDraftListingCache::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_drafts = m_root->filePath("DRAFTS");
    m_media = m_root->filePath("MEDIA");
    writeBytes(m_drafts + "/B.md", "# Bee\n**Tags:** x, y\n## Scorecard\n*   **Utility:** 4\n");
    writeBytes(m_drafts + "/A.md", "# Aye\nUNCERTAIN INTERPRETATION\n");
    writeBytes(m_drafts + "/.hidden.md", "# Hidden\n");
    writeBytes(m_drafts + "/000_TEMPLATE.md", "# Template\n");
    writeBytes(m_drafts + "/notes.MD", "# no\n");
    writeBytes(m_drafts + "/bad.md", "\xff\xfe not utf-8");
    QVERIFY(QDir().mkpath(m_drafts + "/folder.md"));
    QVERIFY(QFile::link(m_drafts + "/A.md", m_drafts + "/LINKED.md"));
    writeBytes(m_media + "/A/original/a.mp4", "v");
    writeBytes(m_media + "/A/audio/a.wav", "w");
    writeBytes(m_media + "/A/.hidden", "h");
    QVERIFY(QDir().mkpath(m_media + "/B/empty"));
    writeBytes(m_root->filePath("elsewhere/x.bin"), "x");
    QVERIFY(QFile::link(m_root->filePath("elsewhere"), m_media + "/A/linked-folder"));
}

void TestDraftListingCache::ageAll()
{
    for (const QString &dir : {m_drafts, m_media}) {
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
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
    ageAll();
    QCOMPARE(jsonBytes(cache.drafts()), fresh);
    QCOMPARE(cache.draftsJson(), fresh);
    QCOMPARE(cache.draftsJson(), fresh);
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
    QCOMPARE(walked, qint64(2));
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
    QCOMPARE_JSON(listed[2]["title"], "Bzz");

    QVERIFY(cache.draftsJson().contains("Bzz"));
    writeBytes(m_drafts + "/B.md", "# Longer title now\n");
    age(m_drafts + "/B.md", 3h);
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    listed = cache.drafts();
    QCOMPARE(cache.parsedDrafts(), parsed + 2);
    QCOMPARE(jsonBytes(listed), jsonBytes(getAllDrafts(m_drafts, m_media)));
}

void TestDraftListingCache::recentFilesAreNotTrusted()
{
    DraftListingCache cache(m_drafts, m_media);
    cache.drafts();
    const qint64 parsed = cache.parsedDrafts();
    // Written just now: a change within the same time stamp tick must not be missed.
    writeBytes(m_drafts + "/A.md", "# Axe\nUNCERTAIN INTERPRETATION\n");
    QCOMPARE_JSON(cache.drafts()[1]["title"], "Axe");
    QVERIFY(cache.parsedDrafts() > parsed);
}

void TestDraftListingCache::mediaCountsFollowChangesInSubfolders()
{
    ageAll();
    DraftListingCache cache(m_drafts, m_media);
    QCOMPARE_JSON(cache.drafts()[1]["media_count"], 3);
    writeBytes(m_media + "/A/audio/b.wav", "w");
    QCOMPARE_JSON(cache.drafts()[1]["media_count"], 4);
    ageAll();
    writeBytes(m_media + "/B/empty/deeper/file", "f");
    const Json listed = cache.drafts();
    QCOMPARE_JSON(listed[2]["media_count"], 1);
    QCOMPARE_JSON(listed[2]["has_media"], true);
    QCOMPARE(jsonBytes(listed), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QVERIFY(QDir(m_media + "/A").removeRecursively());
    // The text form follows a media change of an unchanged draft.
    QCOMPARE(cache.draftsJson(), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QCOMPARE_JSON(cache.drafts()[1]["media_count"], 0);
}

void TestDraftListingCache::removedDraftsDisappear()
{
    ageAll();
    DraftListingCache cache(m_drafts, m_media);
    QCOMPARE(cache.drafts().size(), std::size_t(4));
    QVERIFY(QFile::remove(m_drafts + "/B.md"));
    QCOMPARE(jsonBytes(cache.drafts()), jsonBytes(getAllDrafts(m_drafts, m_media)));
    QVERIFY(!QDir(m_drafts).exists() || QDir(m_drafts).removeRecursively());
    QCOMPARE(jsonBytes(cache.drafts()), QByteArray("[]"));
}

QTEST_GUILESS_MAIN(TestDraftListingCache)
#include "test_draft_listing_cache.moc"
