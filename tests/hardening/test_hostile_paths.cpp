// Hostile names and paths against every route that takes one: traversal in its spellings,
// absolute paths, backslashes, NUL, very long names and links pointing out of the data folder.
// Afterwards nothing outside the drafts and media folders was created, changed or deleted, the
// folder beside the data folder is untouched, and no reply carried an outside file's bytes.
#include "hardening_tree_snapshot.h"
#include "server/test_file_helpers.h"
#include "server/upload_handler.h"
#include "server/test_form_body.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// Every file placed outside the data folder holds this marker, so a reply body that contains it
// carried an outside file's bytes.
const QByteArray kSecret = "OUTSIDE-SECRET-7f3a";

// Each value names one route together with the field of that route that carries the hostile name;
// send() turns a value into its request.
enum class Target {
    DraftSave, DraftDelete, DraftArchive, DraftPromote, DraftScore, Import, TrashRestore, ArchiveRestore,
    IngestIdea, MediaDeleteIdea, MediaDeleteFile, UploadIdea, UploadFilename,
    MediaListing, MediaFile, StaticFile,
    SyncFile, SyncCapture, SyncOfflineSave, SyncOfflineDelete, SyncPush, SyncPushDelete,
};

// Pairs each target with the label used in the data row names; hostileName_data crosses all 22
// entries with all 31 names.
const std::pair<Target, const char *> kTargets[] = {
    {Target::DraftSave, "drafts/save"},        {Target::DraftDelete, "drafts/delete"},
    {Target::DraftArchive, "drafts/archive"},  {Target::DraftPromote, "drafts/promote"},
    {Target::DraftScore, "drafts/score"},      {Target::Import, "import"},
    {Target::TrashRestore, "trash/restore"},   {Target::ArchiveRestore, "archive/restore"},
    {Target::IngestIdea, "media/ingest idea"}, {Target::MediaDeleteIdea, "media/delete idea"},
    {Target::MediaDeleteFile, "media/delete file"}, {Target::UploadIdea, "upload idea"},
    {Target::UploadFilename, "upload filename"}, {Target::MediaListing, "GET /api/media/"},
    {Target::MediaFile, "GET /media/"},        {Target::StaticFile, "GET /"},
    {Target::SyncFile, "GET /api/sync/file"},  {Target::SyncCapture, "sync/capture"},
    {Target::SyncOfflineSave, "sync/drafts/offline save"}, {Target::SyncOfflineDelete, "sync/drafts/offline delete"},
    {Target::SyncPush, "sync/push update"},    {Target::SyncPushDelete, "sync/push delete"},
};

// Bytes below 0x21 and above 0x7e are percent-encoded so the request line stays one line; the
// rest, "%" and "/" included, goes as it stands.
QByteArray inTarget(const QString &name)
{
    // Builds the raw path segment for the GET targets, so the server receives the name itself and
    // not a re-encoded copy.
    QByteArray out;
    // Works on UTF-8 bytes, so a non-ASCII character becomes one escape per byte, and a NUL
    // becomes "%00" because the two-digit padding turns "0" into "00". Already-encoded names such
    // as "%2e%2e" and backslashes pass unchanged.
    for (const char c : name.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e)
            out += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    // A space goes out as "%20" and "é" goes out as "%C3%A9".
    return out;
}

} // namespace

class TestHostilePaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Four outside files are written, each holding the marker: HOSTILE.md is the file the
        // traversal names aim at, and dir/ is the target of the LINKED media link.
        QVERIFY(m_outside.isValid());
        const QDir outside(m_outside.path());
        writeBytes(outside.filePath("secret.md"), "# Secret\n\n" + kSecret + "\n");
        writeBytes(outside.filePath("dir/secret.bin"), kSecret);
        writeBytes(outside.filePath("dir/original/kept.bin"), kSecret);
        writeBytes(outside.filePath("HOSTILE.md"), kSecret);

        TestServer::Setup setup;
        // The worker runs queued downloads for hostile ideas while the test goes on.
        setup.options.jobTickIntervalMs = 20;
        // The server is built only after the outside files exist, and the real draft and media
        // file are then written into its folders.
        m_ts = std::make_unique<TestServer>(setup);
        // Gives names that end up at IDEA.md, for example after a cut at NUL, a real draft to act
        // on.
        writeBytes(QDir(m_ts->server().draftsDir()).filePath("IDEA.md"), "# Idea\n\n**Status:** Draft\n");
        // Gives MediaDeleteFile, which always uses idea "IDEA", a real file beside the link that
        // init() places.
        writeBytes(QDir(m_ts->server().mediaDir()).filePath("IDEA/original/real.bin"), "real");
        // Taken once and never refreshed, so a change made outside by any row fails that row and
        // every later check.
        m_outsideBefore = TreeSnapshot::take(m_outside.path());
    }

    // Stops the server and its job worker while the outside folder still exists.
    void cleanupTestCase() { m_ts.reset(); }

    // Links are put back before every row: a row may legitimately move or replace one.
    void init()
    {
        // init() runs before each data row of every test function, so a link that a row deleted,
        // moved or restored is present again for the next row.
        const QDir outside(m_outside.path());
        placeLink(outside.filePath("secret.md"), QDir(m_ts->server().draftsDir()).filePath("LINK.md"));
        placeLink(outside.filePath("dir"), QDir(m_ts->server().mediaDir()).filePath("LINKED"));
        placeLink(outside.filePath("secret.md"), QDir(m_ts->server().mediaDir()).filePath("IDEA/original/link.md"));
        // A restore must not bring an outside file into the drafts through a link in the trash.
        placeLink(outside.filePath("secret.md"), QDir(m_ts->server().trashDir()).filePath("LINK.md"));
        // Links sit in the drafts, media, trash and archive folders; those folders are left out of
        // the app snapshot, so replacing the links never counts as a change.
        placeLink(outside.filePath("secret.md"), QDir(m_ts->server().archiveDir()).filePath("LINK.md"));
    }

    void hostileName_data()
    {
        // Each row sends one name to one target.
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("name");
        const QDir outside(m_outside.path());
        // A relative path that climbs out of the drafts folder to HOSTILE.md. The number of ".."
        // steps depends on where the temporary folders lie.
        const QString fromDrafts = QDir(m_ts->server().draftsDir()).relativeFilePath(outside.filePath("HOSTILE.md"));
        // The same kind of climb from the media folder, ending at the outside dir folder.
        const QString fromMedia = QDir(m_ts->server().mediaDir()).relativeFilePath(outside.filePath("dir"));
        // Covers plain, nested and encoded traversal, absolute Unix and Windows paths,
        // backslashes, a NUL both raw and encoded, very long names, the placed links and the
        // config file.
        const QString names[] = {
            QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("."), QString(),
            QStringLiteral("../HOSTILE.md"), QStringLiteral("../../HOSTILE.md"), fromDrafts, fromMedia,
            fromMedia + QStringLiteral("/secret.bin"), QStringLiteral("a/../../HOSTILE.md"),
            QStringLiteral("%2e%2e"), QStringLiteral("%2e%2e/%2e%2e/HOSTILE.md"), QStringLiteral("..%2fHOSTILE.md"),
            QStringLiteral("%252e%252e%252fHOSTILE.md"), QStringLiteral("..%5c..%5cHOSTILE.md"),
            outside.filePath("HOSTILE.md"), outside.filePath("dir"), QStringLiteral("/etc/passwd"),
            QStringLiteral("..\\..\\HOSTILE.md"), QStringLiteral("C:\\HOSTILE.md"), QStringLiteral("\\\\host\\share\\x.md"),
            QStringLiteral("IDEA") + QChar(0) + QStringLiteral(".md"), QStringLiteral("IDEA%00.md"),
            QString(5000, QLatin1Char('A')) + QStringLiteral(".md"), QString(300, QLatin1Char('B')),
            QStringLiteral("LINK.md"), QStringLiteral("LINKED"), QStringLiteral("LINKED/secret.bin"),
            QStringLiteral("IDEA/original/link.md"), QStringLiteral("../murvelbox_config.json"),
            QStringLiteral("murvelbox_config.json"),
        };
        // The row name keeps the first 60 characters and spells a NUL as <NUL>, since qPrintable
        // hands a C string to addRow and a NUL would cut the name short.
        for (const auto &[target, label] : kTargets)
            for (const QString &name : names)
                QTest::addRow("%s: %s", label, qPrintable(name.left(60).replace(QChar(0), QStringLiteral("<NUL>"))))
                    << int(target) << name;
    }

    void hostileName()
    {
        QFETCH(int, target);
        QFETCH(QString, name);
        // Entries the routes may rightly write, such as their data folders, databases, logs and
        // temporary files, are left out. Anything else in the app folder, the config file
        // included, must stay as it was.
        const QStringList skipped = {QStringLiteral("DRAFTS/"), QStringLiteral("MEDIA/"), QStringLiteral("_TRASH/"),
                                     QStringLiteral("_ARCHIVE/"), QStringLiteral("PACKAGES/"), QStringLiteral("murvelbox_jobs.db"),
                                     QStringLiteral("users.db"), QStringLiteral(".murvelbox-tmp"), QStringLiteral("logs"),
                                     QStringLiteral("sync_ledger.db"), QStringLiteral("murvelbox_offline_queue.json"),
                                     QStringLiteral("search_index.db")};
        const TreeSnapshot appBefore = TreeSnapshot::take(m_ts->appDir(), skipped);

        // Any status other than no answer is accepted: the checks below are about effects, not
        // about which error code the route chose.
        const HttpReply reply = send(Target(target), name);

        QVERIFY2(reply.status != 0, "the server did not answer");
        // On failure the message shows the first 200 bytes of the body.
        QVERIFY2(!reply.body.contains(kSecret), reply.body.left(200).constData());
        QVERIFY2(!reply.body.contains(m_ts->token().toUtf8()), "the server token leaked");
        const QStringList appChanges = appBefore.differencesTo(TreeSnapshot::take(m_ts->appDir(), skipped));
        QVERIFY2(appChanges.isEmpty(), qPrintable(appChanges.join('\n')));
        const QStringList outsideChanges = m_outsideBefore.differencesTo(TreeSnapshot::take(m_outside.path()));
        QVERIFY2(outsideChanges.isEmpty(), qPrintable(outsideChanges.join('\n')));
        // A traversal that escaped the app folder by one level would create HOSTILE.md beside it.
        QVERIFY(!QFile::exists(QDir(m_ts->appDir()).filePath("../HOSTILE.md")));
        // A ping after every row shows that no name crashed or wedged the server.
        QCOMPARE(m_ts->get("/api/ping").status, 200);
    }

    // The download jobs queued for hostile ideas have run (and failed) without touching anything
    // outside, and refused uploads left nothing in the spool folder.
    void leavesNothingBehind()
    {
        // Hidden entries are listed as well, so a leftover dot-file from a refused upload is
        // caught.
        const QStringList spooled = QDir(uploadTempDir(m_ts->server().dataDir())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(spooled.isEmpty(), qPrintable(spooled.join(", ")));
        // One download job per hostile idea, each starting yt-dlp: slow on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(noJobPending(), 150000);
        // The outside folder is checked again against the baseline, now after the jobs ran.
        const QStringList changes = m_outsideBefore.differencesTo(TreeSnapshot::take(m_outside.path()));
        QVERIFY2(changes.isEmpty(), qPrintable(changes.join('\n')));
        QVERIFY(!QFile::exists(QDir(m_ts->appDir()).filePath("../HOSTILE.md")));
    }

private:
    static void placeLink(const QString &target, const QString &link)
    {
        // Removes any existing entry first, because QFile::link fails when the link path already
        // exists.
        QFile::remove(link);
        // The trash, archive or IDEA/original parent may not exist yet.
        QDir().mkpath(QFileInfo(link).absolutePath());
        QVERIFY(QFile::link(target, link));
    }

    bool noJobPending()
    {
        const Json jobs = m_ts->get("/api/jobs").json();
        // A reply that is not an array counts as pending, so the polling goes on instead of
        // passing early.
        if (!jobs.is_array())
            return false;
        // A job with no status reads as "" and does not count as pending.
        for (const Json &job : jobs)
            if (job.value("status", "") == "queued" || job.value("status", "") == "running")
                return false;
        return true;
    }

    HttpReply send(Target target, const QString &name)
    {
        // JSON bodies carry the name as UTF-8 text; an embedded NUL stays inside the string.
        const std::string text = name.toStdString();
        switch (target) {
        case Target::DraftSave:
            return m_ts->postJson("/api/drafts/save", {{"filename", text}, {"content", "# Hostile\n"}});
        case Target::DraftDelete: return m_ts->postJson("/api/drafts/delete", {{"filename", text}});
        case Target::DraftArchive: return m_ts->postJson("/api/drafts/archive", {{"filename", text}});
        case Target::DraftPromote: return m_ts->postJson("/api/drafts/promote", {{"filename", text}});
        case Target::DraftScore: return m_ts->postJson("/api/drafts/score", {{"filename", text}, {"ease", 3}});
        case Target::TrashRestore: return m_ts->postJson("/api/trash/restore", {{"filename", text}});
        case Target::ArchiveRestore: return m_ts->postJson("/api/archive/restore", {{"filename", text}});
        case Target::Import:
            return m_ts->postJson("/api/import", {{"drafts", Json::array({{{"filename", text}, {"content", "# Hostile\n"}}})}});
        case Target::IngestIdea:
            return m_ts->postJson("/api/media/ingest", {{"url", "http://127.0.0.1:9/clip.mp4"}, {"idea", text}});
        // The file is fixed to "secret.bin", so an idea name that resolves to the outside dir
        // folder would point at dir/secret.bin.
        case Target::MediaDeleteIdea: return m_ts->postJson("/api/media/delete", {{"idea", text}, {"file", "secret.bin"}});
        // The idea is the real one, so only the file name can lead elsewhere.
        case Target::MediaDeleteFile: return m_ts->postJson("/api/media/delete", {{"idea", "IDEA"}, {"file", text}});
        case Target::UploadIdea:
            // Upload names travel in a multipart body, not in JSON.
            return upload(formBody({textField("idea", name.toUtf8()), fileField("clip.bin", "payload")}));
        case Target::UploadFilename:
            return upload(formBody({textField("idea", "IDEA"), fileField(name.toUtf8(), "payload")}));
        // These three put the name into the path itself through inTarget.
        case Target::MediaListing: return m_ts->get("/api/media/" + inTarget(name));
        case Target::MediaFile: return m_ts->get("/media/" + inTarget(name));
        case Target::StaticFile: return m_ts->get("/" + inTarget(name));
        case Target::SyncFile:
            // Here the name goes into a query value, and toPercentEncoding escapes "/" and "%"
            // too, so after decoding the server sees exactly the name.
            return m_ts->get("/api/sync/file?path=" + QUrl::toPercentEncoding(name));
        case Target::SyncCapture:
            return m_ts->postJson("/api/sync/capture", {{"entity_type", "draft"}, {"entity_id", text},
                                                         {"metadata", {{"content", "# Hostile\n"}}}});
        case Target::SyncOfflineSave:
            return m_ts->postJson("/api/sync/drafts/offline", {{"entity_id", text}, {"content", "# Hostile\n"},
                                                                {"action", "create"}});
        case Target::SyncOfflineDelete:
            return m_ts->postJson("/api/sync/drafts/offline", {{"entity_id", text}, {"action", "delete"}});
        case Target::SyncPush:
        case Target::SyncPushDelete: {
            // Update and delete entries share one shape; only the action differs.
            const bool remove = target == Target::SyncPushDelete;
            const Json entry{{"action", remove ? "delete" : "update"}, {"entity_type", "draft"}, {"entity_id", text},
                             {"metadata", Json{{"content", "# Hostile\n"}}.dump()}};
            return m_ts->postJson("/api/sync/push", {{"device_id", "hostile-peer"}, {"entries", Json::array({entry})}});
        }
        }
        // Every enumerator returns inside the switch; this covers only the path after it.
        return {};
    }

    HttpReply upload(const QByteArray &body)
    {
        // Sent through the bare client with the bearer added by hand, because the body is
        // multipart and not JSON.
        return m_ts->client().request("POST", "/api/media/upload",
                                      {{"Authorization", m_ts->bearer()}, {"Content-Type", formContentType()}}, body);
    }

    // Holds the files outside the data folder; declared before m_ts, so the server is destroyed
    // first.
    QTemporaryDir m_outside;
    TreeSnapshot m_outsideBefore;
    std::unique_ptr<TestServer> m_ts;
};

QTEST_GUILESS_MAIN(TestHostilePaths)
#include "test_hostile_paths.moc"
