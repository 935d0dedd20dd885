// Backups and restores of an app folder through the library: what goes in, what is left out,
// and what a restore refuses.
#include "backup_fixtures.h"
#include "headless/backup_archive.h"
#include "headless/backup_restore.h"
#include "headless/backup_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace murvel;
using namespace murvel::backup;
using namespace murvel::test;

// Lets QList<RawEntry> serve as a QTest data column.
Q_DECLARE_METATYPE(murvel::test::RawEntry)

namespace {

// Draft text used both as content to write and as the bytes expected after a restore.
const QByteArray kDraft = "# Idea\n\nSome words.\n";

Json secretConfig()
{
    // Each section holds a secret a backup without secrets must drop: the server token, AI key,
    // companion token and admin password. Harmless values beside them, such as the model and mode,
    // must survive.
    return Json::parse(R"({
        "server": {"port": 8004, "bind": "127.0.0.1", "auth_token": "server-secret-token",
                   "tls_cert_file": "tls/cert.pem", "tls_key_file": "tls/key.pem"},
        "ai": {"provider": "openai", "api_key": "sk-secret", "model": "m"},
        "companion": {"server_host": "h", "server_token": "companion-secret"},
        "initial_admin_password": "admin-secret",
        "mode": "hybrid"})");
}

// An app folder as a server leaves it: configuration, drafts, a database, sync state, and the
// things a backup leaves out (models, tools, speech libraries).
void makeAppFolder(const QString &app, const Json &config = secretConfig())
{
    writeFile(app + "/murvelbox_config.json", jsonBytes(config, 2));
    writeFile(app + "/DRAFTS/IDEA.md", kDraft);
    // 3000 bytes of 'x' give the media file a known size and content to compare after restore.
    writeFile(app + "/MEDIA/IDEA/original/clip.bin", QByteArray(3000, 'x'));
    // An empty folder, checked to come back after a restore.
    QDir().mkpath(app + "/_TRASH");
    writeFile(app + "/tls/cert.pem", "CERTIFICATE");
    // The file that tls_key_file names; it travels only in backups with secrets.
    writeFile(app + "/tls/key.pem", "PRIVATE KEY");
    // The peer's token is one more secret to strip, while host and port stay.
    writeFile(app + "/murvelbox_peers.json",
              R"([{"device_id":"d1","host":"127.0.0.1","port":8005,"token":"peer-secret","active":true}])");
    // Models, tools and the speech library are what a backup leaves out.
    writeFile(app + "/models/ggml-base.bin", "model");
    writeFile(app + "/tools/ffmpeg/ffmpeg", "tool");
    writeFile(app + "/libwhisper.so", "library");
    SQLite::Database db((app + "/users.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // WAL mode means side files sit beside the database while a connection is open, which
    // downloadsAndSideFilesLeftOut relies on.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE users (name TEXT)");
    db.exec("INSERT INTO users VALUES ('admin')");
}

// `work` must fail with a BackupError that names `reason`.
template<typename Work>
void expectRefusal(Work work, const QString &reason)
{
    try {
        work();
        // Reached only when work returns normally. QFAIL only leaves this function, so callers
        // check QTest::currentTestFailed afterwards.
        QFAIL("it went ahead");
    } catch (const BackupError &e) {
        // The message must contain reason, often a folder path. Any exception other than
        // BackupError escapes and fails the test.
        QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
    }
}

Json jsonFile(const QString &path)
{
    // A missing or unparsable file gives an empty Json instead of a failure.
    return parseJson(readFile(path)).value_or(Json());
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private:
    // Replaced by init before each test function and each data row, so every run starts in a fresh
    // empty folder.
    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString &name) const { return _dir->filePath(name); }

private slots:
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void secretsOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("withSecrets");
        QTest::newRow("without secrets") << false;
        QTest::newRow("with secrets") << true;
    }

    void secretsOnlyWhenAsked()
    {
        QFETCH(bool, withSecrets);
        makeAppFolder(path("app"));
        // The third field asks for secrets. The .tar.zst name selects zstd compression.
        writeBackup({path("app"), path("b.tar.zst"), withSecrets});
        const RestoreSummary summary = restoreBackup(path("b.tar.zst"), path("restored"));
        QCOMPARE(summary.withSecrets, withSecrets);

        const Json config = jsonFile(path("restored/murvelbox_config.json"));
        QCOMPARE(config.contains("initial_admin_password"), withSecrets);
        QCOMPARE(config["server"].contains("auth_token"), withSecrets);
        QCOMPARE(config["ai"].contains("api_key"), withSecrets);
        QCOMPARE(config["companion"].contains("server_token"), withSecrets);
        QCOMPARE(jsonFile(path("restored/murvelbox_peers.json"))[0].contains("token"), withSecrets);
        // The TLS key is a whole secret file, so it is absent without secrets, while cert.pem
        // always stays.
        QCOMPARE(QFileInfo::exists(path("restored/tls/key.pem")), withSecrets);
        if (!withSecrets) {
            for (const QString &file : filesBelow(path("restored"))) {
                const QByteArray bytes = readFile(path("restored/") + file);
                // Searches the raw bytes of every restored file, so a secret copied anywhere is
                // caught, not only one in the known fields.
                for (const char *secret : {"server-secret", "sk-secret", "companion-secret", "admin-secret", "peer-secret", "PRIVATE KEY"})
                    QVERIFY2(!bytes.contains(secret), qPrintable(file + " holds " + secret));
            }
        }
        // Everything else stays as it was.
        QCOMPARE(config["ai"]["model"].get<std::string>(), "m");
        QCOMPARE(config["mode"].get<std::string>(), "hybrid");
        // The path to the key stays in the configuration even when the key file itself is left
        // out.
        QCOMPARE(config["server"]["tls_key_file"].get<std::string>(), "tls/key.pem");
        QCOMPARE(jsonFile(path("restored/murvelbox_peers.json"))[0]["host"].get<std::string>(), "127.0.0.1");
        QCOMPARE(readFile(path("restored/tls/cert.pem")), QByteArray("CERTIFICATE"));
        QCOMPARE(readFile(path("restored/DRAFTS/IDEA.md")), kDraft);
        QCOMPARE(readFile(path("restored/MEDIA/IDEA/original/clip.bin")), QByteArray(3000, 'x'));
        // An empty folder survives the round trip.
        QVERIFY(QFileInfo(path("restored/_TRASH")).isDir());
        // The copy of a database that was in WAL mode must pass the check on its own, without side
        // files.
        QCOMPARE(integrityCheck(path("restored/users.db")), QStringLiteral("ok"));
        SQLite::Database users(path("restored/users.db").toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(users.execAndGet("SELECT name FROM users").getString(), std::string("admin"));
    }

    void downloadsAndSideFilesLeftOut()
    {
        makeAppFolder(path("app"));
        // The server holds the database open: its WAL and shared-memory files exist beside it.
        SQLite::Database open(path("app/users.db").toStdString(), SQLite::OPEN_READWRITE);
        open.exec("INSERT INTO users VALUES ('second')");
        // Confirms the setup: a WAL file really sits beside the database while the backup runs.
        QVERIFY(QFileInfo::exists(path("app/users.db-wal")));

        const BackupSummary summary = writeBackup({path("app"), path("b.tar.gz"), false});
        QCOMPARE(summary.databases, 1);
        // leftOut names skipped paths with the app/ prefix: a folder for models, a single file for
        // the speech library.
        QVERIFY(summary.leftOut.join('\n').contains("app/models/"));
        QVERIFY(summary.leftOut.join('\n').contains("app/libwhisper.so"));
        restoreBackup(path("b.tar.gz"), path("restored"));

        // No models, tools, speech library, TLS key, WAL or shared-memory file. _TRASH is absent
        // only because filesBelow lists files, not folders.
        const QStringList expected{"DRAFTS/IDEA.md", "MEDIA/IDEA/original/clip.bin", "murvelbox_config.json",
                                   "murvelbox_peers.json", "tls/cert.pem", "users.db"};
        QCOMPARE(filesBelow(path("restored")), expected);
        // The row still only in the WAL is in the copy: the database was read as SQLite sees it.
        SQLite::Database users(path("restored/users.db").toStdString(), SQLite::OPEN_READONLY);
        // Two rows: 'admin' from makeAppFolder plus 'second', which was only in the WAL when the
        // backup ran.
        QCOMPARE(users.execAndGet("SELECT count(*) FROM users").getInt(), 2);
    }

    void folderOutsideTheAppFolderGoesBackWhereItWas_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("zstd") << "b.tar.zst";
        QTest::newRow("gzip") << "b.tgz";
    }

    void folderOutsideTheAppFolderGoesBackWhereItWas()
    {
        QFETCH(QString, file);
        Json config = secretConfig();
        // Drafts and recordings live in two folders outside the app folder, so the backup must
        // record three roots and restore each one.
        config["data_dir"] = sstr(path("library"));
        config["media"] = {{"storage_path", sstr(path("recordings"))}};
        makeAppFolder(path("app"), config);
        writeFile(path("library/DRAFTS/OUTSIDE.md"), kDraft);
        writeFile(path("recordings/OUTSIDE/original/talk.wav"), "RIFF");
        // A fixed past time, compared after the restore to show that modification times are kept.
        const QDateTime old = QDateTime::fromSecsSinceEpoch(1700000000);
        {
            QFile draft(path("library/DRAFTS/OUTSIDE.md"));
            QVERIFY(draft.open(QIODevice::ReadWrite));
            QVERIFY(draft.setFileTime(old, QFileDevice::FileModificationTime));
        }

        // The two data rows run the same round trip through zstd and through gzip.
        writeBackup({path("app"), path(file), false});
        // The machine is lost: every folder goes.
        for (const char *dir : {"app", "library", "recordings"})
            QVERIFY(QDir(path(dir)).removeRecursively());

        const RestoreSummary summary = restoreBackup(path(file), path("new-app"));
        // The app folder goes to the new path given, while the outside folders return to their
        // recorded absolute paths, in the order app, data, media.
        QCOMPARE(summary.folders, (QStringList{path("new-app"), path("library"), path("recordings")}));
        QCOMPARE(readFile(path("library/DRAFTS/OUTSIDE.md")), kDraft);
        QCOMPARE(QFileInfo(path("library/DRAFTS/OUTSIDE.md")).lastModified(), old);
        QCOMPARE(readFile(path("recordings/OUTSIDE/original/talk.wav")), QByteArray("RIFF"));
        QCOMPARE(readFile(path("new-app/DRAFTS/IDEA.md")), kDraft);
        // Outside folders are not nested into the new app folder.
        QVERIFY(!QFileInfo::exists(path("new-app/library")));
    }

    void plainTarReadsTheBackup()
    {
        // Users open a backup with the usual tools; zstd must be installed for tar to read .zst.
        if (QStandardPaths::findExecutable("tar").isEmpty() || QStandardPaths::findExecutable("zstd").isEmpty())
            QSKIP("tar or zstd is not installed");
        makeAppFolder(path("app"));
        writeBackup({path("app"), path("b.tar.zst"), false});
        QProcess tar;
        // --zstd makes tar read the zstd stream, and -t only lists names.
        tar.start("tar", {"--zstd", "-tf", path("b.tar.zst")});
        QVERIFY(tar.waitForFinished());
        QCOMPARE(tar.exitCode(), 0);
        const QStringList names = QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The manifest is the first entry, so a reader can check the format before anything else.
        QCOMPARE(names.first(), QStringLiteral("murvelbox-backup.json"));
        QVERIFY(names.contains("app/DRAFTS/IDEA.md"));
    }

    void restoreRefusesAFolderThatHoldsAnything_data()
    {
        QTest::addColumn<QString>("occupied");
        QTest::addColumn<QString>("named");
        // A hidden file alone makes the folder count as occupied.
        QTest::newRow("app folder with a hidden file") << "new-app/.keep" << "new-app";
        // A plain file where the folder should go is refused as well.
        QTest::newRow("app folder is a file") << "new-app" << "new-app";
        // The outside data folder is checked too, and the message names its own path.
        QTest::newRow("data folder outside holds a draft") << "library/DRAFTS/OTHER.md" << "library";
    }

    void restoreRefusesAFolderThatHoldsAnything()
    {
        QFETCH(QString, occupied);
        QFETCH(QString, named);
        Json config = secretConfig();
        config["data_dir"] = sstr(path("library"));
        makeAppFolder(path("app"), config);
        writeFile(path("library/DRAFTS/MINE.md"), kDraft);
        writeBackup({path("app"), path("b.tar.zst"), false});
        // The data folder is removed, so only the occupied path decides whether the restore is
        // refused.
        QVERIFY(QDir(path("library")).removeRecursively());
        writeFile(path(occupied), "already here");
        // An existing empty app folder is accepted on its own. In the row where new-app is a file,
        // this call creates nothing.
        QDir().mkpath(path("new-app"));
        const QStringList appBefore = filesBelow(path("new-app"));
        const QStringList libraryBefore = filesBelow(path("library"));

        expectRefusal([&] { restoreBackup(path("b.tar.zst"), path("new-app")); }, path(named));
        // QFAIL inside expectRefusal only leaves that helper, so return here to skip the checks
        // after it.
        if (QTest::currentTestFailed())
            return;
        // Nothing was written anywhere, not even half.
        QCOMPARE(readFile(path(occupied)), QByteArray("already here"));
        QCOMPARE(filesBelow(path("new-app")), appBefore);
        QCOMPARE(filesBelow(path("library")), libraryBefore);
    }

    void restoreRefusesAnArchiveThatIsNotABackup_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<QString>("reason");
        // Format 1 with no data folder, so only app/ entries have a place to go.
        const QByteArray manifest = manifestBytes();
        QTest::newRow("no manifest") << QList<RawEntry>{{"app/DRAFTS/A.md", kDraft, {}}} << "not a Murvelbox backup";
        // Format 2 is above what the restore accepts.
        QTest::newRow("newer format") << QList<RawEntry>{{"murvelbox-backup.json", manifestBytes({}, 2), {}}} << "newer Murvelbox";
        QTest::newRow("climbs out of its folder")
            << QList<RawEntry>{{"murvelbox-backup.json", manifest, {}}, {"app/DRAFTS/A.md", kDraft, {}}, {"app/../escaped.md", kDraft, {}}}
            << "outside its folders";
        QTest::newRow("absolute path")
            << QList<RawEntry>{{"murvelbox-backup.json", manifest, {}}, {"/tmp/escaped.md", kDraft, {}}} << "outside its folders";
        // The manifest names no data folder, so a data/ entry has nowhere to go.
        QTest::newRow("unknown folder")
            << QList<RawEntry>{{"murvelbox-backup.json", manifest, {}}, {"data/A.md", kDraft, {}}} << "outside its folders";
        // The link comes before a file beneath it, so extracting both in order would place A.md
        // under /etc.
        QTest::newRow("symbolic link")
            << QList<RawEntry>{{"murvelbox-backup.json", manifest, {}}, {"app/DRAFTS", {}, "/etc"}, {"app/DRAFTS/A.md", kDraft, {}}}
            << "neither a file nor a folder";
        QTest::newRow("damaged database")
            << QList<RawEntry>{{"murvelbox-backup.json", manifest, {}},
                               {"app/users.db", QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\x7f'), {}}}
            << "damaged database";
    }

    void restoreRefusesAnArchiveThatIsNotABackup()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(QString, reason);
        writeRawArchive(path("bad.tar.gz"), entries);

        expectRefusal([&] { restoreBackup(path("bad.tar.gz"), path("new-app")); }, reason);
        if (QTest::currentTestFailed())
            return;
        // The refusal comes before any writing: the target folder is not even created.
        QVERIFY(!QFileInfo::exists(path("new-app")));
        QVERIFY(!QFileInfo::exists(path("escaped.md")));
        QVERIFY(!QFileInfo::exists("/tmp/escaped.md"));
    }

    void backupRefusesBadInputAndLeavesNoFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<QString>("reason");
        QTest::newRow("other extension") << "b.zip" << "app" << ".tar.zst or .tar.gz";
        // An empty prepare value skips makeAppFolder, so there is no app folder.
        QTest::newRow("no app folder") << "b.tar.zst" << "" << "nothing to back up";
        // The output folder is not created for the archive.
        QTest::newRow("no such output folder") << "missing/b.tar.zst" << "app" << "cannot write";
        QTest::newRow("damaged database") << "b.tar.zst" << "damaged-db" << "is damaged";
    }

    void backupRefusesBadInputAndLeavesNoFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, prepare);
        QFETCH(QString, reason);
        // Every row except "no app folder" builds the app folder.
        if (!prepare.isEmpty())
            makeAppFolder(path("app"));
        if (prepare == "damaged-db") {
            QFile db(path("app/users.db"));
            QVERIFY(db.open(QIODevice::ReadWrite));
            // Offset 4196 is past the first 4096 bytes, where the file header is, so the file
            // still looks like SQLite.
            QVERIFY(db.seek(4096 + 100));
            db.write(QByteArray(4096, '\xff')); // the table's page is garbage now
        }
        // A snapshot of the whole temporary folder, compared afterwards to show that no partial
        // archive or stray file is left.
        const QStringList before = filesBelow(_dir->path());

        expectRefusal([&] { writeBackup({path("app"), path(file), false}); }, reason);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(filesBelow(_dir->path()), before);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
