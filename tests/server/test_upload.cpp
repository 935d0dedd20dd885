// The upload handler over a request whose body is fed by the test: field rules, refusals, limits,
// stored names, follow-up jobs, and that nothing is left behind or written outside the media folder.
#include "http/body_source.h"
#include "server/upload_handler.h"
#include "test_form_body.h"

#include <QCoro/QCoroTask>
#include "test_file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace murvel;
using namespace murvel::test;

namespace {

// Every path below a folder, links included, to show that nothing changed.
QStringList treeOf(const QString &dir)
{
    QStringList paths;
    // Hidden and System widen the listing past ordinary visible entries, so a dot-file or special
    // entry left behind would still show up.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(dir).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

// One call made to the enqueue hook: the job type, the idea and the params, kept in call order so
// videoStartsJobs can check both the order and the ids.
struct Queued
{
    QString type;
    QString idea;
    Json params;
};

} // namespace

class TestUpload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storesFileAndReplies();
    void refusals_data();
    void refusals();
    void sanitisedNames_data();
    void sanitisedNames();
    void freeNames_data();
    void freeNames();
    void laterFieldsOverride();
    void videoStartsJobs_data();
    void videoStartsJobs();
    void announcedLengthOverLimitRefusedBeforeBody();
    void countedBodyOverLimit();
    void clientGoneMidBody();
    void writeFailureLeavesNothing_data();
    void writeFailureLeavesNothing();
    void linkOutOfMediaFolderIsForbidden();
    void leftoversClearedWithoutFollowingLinks();

private:
    // The reply of one upload: its status and its body parsed as JSON.
    struct Run
    {
        int status = 0;
        Json json;
    };
    // Sends one POST to the upload handler with the whole body already supplied; a null
    // contentType leaves the header off, and announceLength false sends chunked instead of a
    // Content-Length, so the handler must count the bytes itself.
    Run upload(const QByteArray &body, const QByteArray &contentType = formContentType(), qint64 limit = kUploadLimit,
               bool announceLength = true);
    UploadSettings settings(qint64 limit) const;
    void verifyNothingLeft(const QStringList &mediaBefore);

    // Made anew in init, so each test starts with an empty MEDIA folder and no spool folder;
    // replacing the old QTemporaryDir removes the previous test's files.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_media;
    QString m_temp;
    QList<Queued> m_queued;
    // These three are read by settings() at each upload, so a test sets them before calling
    // upload; init puts them back to no queue, answering queue and transcription on.
    bool m_withQueue = false;
    bool m_queueAnswers = true;
    bool m_transcribeAudio = true;
};

void TestUpload::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_media = m_root->filePath(QStringLiteral("MEDIA"));
    // The spool folder is not created here: announcedLengthOverLimitRefusedBeforeBody checks that
    // it still does not exist, and verifyNothingLeft's pattern expects it under the root with a
    // name starting .murvelbox-tmp.
    m_temp = uploadTempDir(m_root->path());
    QVERIFY(QDir().mkpath(m_media));
    m_queued.clear();
    m_withQueue = false;
    m_queueAnswers = true;
    m_transcribeAudio = true;
}

UploadSettings TestUpload::settings(qint64 limit) const
{
    UploadSettings s;
    s.mediaDir = m_media;
    s.tempDir = m_temp;
    s.limit = limit;
    s.transcribeAudio = m_transcribeAudio;
    // Without m_withQueue, enqueue is left as UploadSettings has it, which the "video without a
    // queue" row uses.
    if (m_withQueue) {
        // settings() is const but the hook must append to the list the test later reads.
        auto *queued = const_cast<QList<Queued> *>(&m_queued);
        const bool answers = m_queueAnswers;
        s.enqueue = [queued, answers](const QString &type, const QString &idea, const Json &params) {
            queued->append({type, idea, params});
            // The id is the list size after appending plus 100, so the first job gets 101 and the
            // second 102; with answers off the call is still recorded but yields no id.
            return answers ? std::optional<qint64>(queued->size() + 100) : std::nullopt;
        };
    }
    return s;
}

TestUpload::Run TestUpload::upload(const QByteArray &body, const QByteArray &contentType, qint64 limit,
                                   bool announceLength)
{
    http::Request request;
    request.method = "POST";
    // A null array means no Content-Type header at all, for the "no content type" row.
    if (!contentType.isNull())
        request.headers.set("Content-Type", contentType);
    if (announceLength)
        request.headers.set("Content-Length", QByteArray::number(body.size()));
    else
        request.headers.set("Transfer-Encoding", "chunked");
    // Fed in 4096-byte slices, so delimiters and headers can straddle chunks: a 10000-byte body
    // arrives as 4096, 4096 and 1808. finish() is called before the handler runs, so the whole
    // body is waiting.
    request.bodySource = std::make_shared<http::BodySource>(true, false);
    for (qsizetype at = 0; at < body.size(); at += 4096)
        request.bodySource->append(body.constData() + at, std::min<qsizetype>(4096, body.size() - at));
    request.bodySource->finish();
    // waitFor turns the event loop until the handler's coroutine completes.
    const http::Response reply = QCoro::waitFor(handleUpload(request, settings(limit)));
    // Assumes every reply body parses as JSON.
    return {reply.status, *parseJson(reply.body)};
}

// Checks that a failed upload left MEDIA as it was, the spool folder empty or absent, and nothing
// else at the root: the negative lookahead keeps only paths not starting with MEDIA or the spool
// name, and that list must be empty.
void TestUpload::verifyNothingLeft(const QStringList &mediaBefore)
{
    QCOMPARE(treeOf(m_media), mediaBefore);
    QCOMPARE(treeOf(m_temp), QStringList());
    QCOMPARE(treeOf(m_root->path()).filter(QRegularExpression(QStringLiteral("^(?!MEDIA|\\.murvelbox-tmp)"))),
             QStringList());
}

void TestUpload::storesFileAndReplies()
{
    // 42 bytes, with a CRLF and a line that looks like a delimiter but names another boundary, so
    // the stored file must match byte for byte; 42 bytes is reported as "42 B".
    const QByteArray bytes = "ID3 some audio bytes\r\n--not-the-boundary\r\n";
    // The idea's surrounding spaces are trimmed, giving the folder MY_IDEA, and the .mp3 file is
    // reported as audio/mpeg.
    const Run run = upload(formBody({textField("idea", "  MY_IDEA "), fileField("clip.mp3", bytes)}));
    QCOMPARE(run.status, 200);
    const Json expected = {{"status", "uploaded"},
                           {"file",
                            {{"path", "MEDIA/MY_IDEA/original/clip.mp3"},
                             {"filename", "clip.mp3"},
                             {"size", bytes.size()},
                             {"size_human", "42 B"},
                             {"type", "audio/mpeg"},
                             {"idea", "MY_IDEA"}}}};
    QCOMPARE(jsonBytes(run.json), jsonBytes(expected));
    QCOMPARE(readBytes(m_media + "/MY_IDEA/original/clip.mp3"), bytes);
    // The spooled body is gone after a successful upload too.
    QCOMPARE(treeOf(m_temp), QStringList());
}

void TestUpload::refusals_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const QByteArray ct = formContentType();
    // A well-formed body, used with bad Content-Type values to show the header is checked on its
    // own.
    const QByteArray good = formBody({textField("idea", "IDEA"), fileField("a.txt", "x")});
    QTest::newRow("no content type") << QByteArray() << good << 400 << "Expected multipart/form-data";
    QTest::newRow("json content type") << QByteArray("application/json") << good << 400 << "Expected multipart/form-data";
    QTest::newRow("no boundary") << QByteArray("multipart/form-data") << good << 400
                                 << "Missing or invalid boundary in Content-Type";
    // The body's parts use testboundary42, so a header naming "other" finds no part.
    QTest::newRow("boundary never occurs") << formContentType("other") << good << 400 << "No multipart parts found";
    QTest::newRow("no closing delimiter")
        << ct << QByteArray("--testboundary42\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nIDEA") << 400
        << "No multipart parts found";
    QTest::newRow("empty body") << ct << QByteArray() << 400 << "No multipart parts found";
    QTest::newRow("idea missing") << ct << formBody({fileField("a.txt", "x")}) << 400 << "Missing required field: idea";
    // Whitespace-only ideas count as missing, and a file part with zero bytes counts as no file.
    QTest::newRow("idea blank") << ct << formBody({textField("idea", " \t "), fileField("a.txt", "x")}) << 400
                                << "Missing required field: idea";
    QTest::newRow("file missing") << ct << formBody({textField("idea", "IDEA")}) << 400 << "Missing required field: file";
    QTest::newRow("empty file part") << ct << formBody({textField("idea", "IDEA"), fileField("a.txt", "")}) << 400
                                     << "Missing required field: file";
    // An empty filename has its own message, while a name whose last component is empty, such as
    // "dir\", is an invalid filename.
    QTest::newRow("no filename") << ct << formBody({textField("idea", "IDEA"), fileField("", "x")}) << 400
                                 << "Uploaded file has no filename";
    QTest::newRow("hidden name") << ct << formBody({textField("idea", "IDEA"), fileField(".hidden", "x")}) << 400
                                 << "Invalid filename";
    // Only the last path component is kept, so "a/.." leaves "..", which is refused like a leading
    // dot, a NUL or a component over 255 bytes.
    QTest::newRow("dot-dot name") << ct << formBody({textField("idea", "IDEA"), fileField("a/..", "x")}) << 400
                                  << "Invalid filename";
    QTest::newRow("name ends in a separator") << ct << formBody({textField("idea", "IDEA"), fileField("dir\\", "x")})
                                              << 400 << "Invalid filename";
    QTest::newRow("name over 255 bytes")
        << ct << formBody({textField("idea", "IDEA"), fileField(QByteArray(300, 'n') + ".txt", "x")}) << 400
        << "Invalid filename";
    QTest::newRow("NUL in name") << ct << formBody({textField("idea", "IDEA"), fileField(QByteArray("a\0b", 3), "x")})
                                 << 400 << "Invalid filename";
    // Ideas that would leave the media folder are refused with 403; the 400 rows below stay inside
    // it but name the media folder itself ("." or "IDEA/.."), have a folder name over 255 bytes,
    // or are too long as a whole.
    QTest::newRow("idea climbs out") << ct << formBody({textField("idea", "../../x"), fileField("a.txt", "x")}) << 403
                                     << "Forbidden";
    QTest::newRow("idea is absolute") << ct << formBody({textField("idea", "/tmp/x"), fileField("a.txt", "x")}) << 403
                                      << "Forbidden";
    QTest::newRow("idea with NUL") << ct << formBody({textField("idea", QByteArray("a\0b", 3)), fileField("a.txt", "x")})
                                   << 403 << "Forbidden";
    QTest::newRow("idea folder name over 255 bytes")
        << ct << formBody({textField("idea", "IDEA/" + QByteArray(300, 'i')), fileField("a.txt", "x")}) << 400
        << "Invalid idea";
    QTest::newRow("idea names the media folder") << ct << formBody({textField("idea", "."), fileField("a.txt", "x")})
                                                 << 400 << "Invalid idea";
    QTest::newRow("idea climbs back to the media folder")
        << ct << formBody({textField("idea", "IDEA/.."), fileField("a.txt", "x")}) << 400 << "Invalid idea";
    QTest::newRow("idea over-long") << ct
                                    << formBody({textField("idea", QByteArray(5000, 'i')), fileField("a.txt", "x")})
                                    << 400 << "Invalid idea";
}

void TestUpload::refusals()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // Snapshot taken first, so verifyNothingLeft can show the refusal changed nothing.
    const QStringList before = treeOf(m_media);
    const Run run = upload(body, contentType);
    QCOMPARE(run.status, status);
    QCOMPARE(qstr(run.json.value("error", "")), error);
    verifyNothingLeft(before);
}

void TestUpload::sanitisedNames_data()
{
    QTest::addColumn<QByteArray>("filename");
    QTest::addColumn<QString>("stored");
    // Both slash and backslash split the name and only the last component is kept, then colons
    // become underscores: "C:\tmp\a:b.mp4" keeps "a:b.mp4" and stores "a_b.mp4"; UTF-8 characters
    // pass unchanged.
    QTest::newRow("windows path with colon") << QByteArray("C:\\tmp\\a:b.mp4") << "a_b.mp4";
    QTest::newRow("climbing path") << QByteArray("../../etc/passwd") << "passwd";
    QTest::newRow("mixed separators") << QByteArray("a/b\\c.txt") << "c.txt";
    QTest::newRow("colons") << QByteArray("x:y:z") << "x_y_z";
    QTest::newRow("unicode kept") << QByteArray("caf\xc3\xa9 clip.txt") << QString::fromUtf8("caf\xc3\xa9 clip.txt");
}

void TestUpload::sanitisedNames()
{
    QFETCH(QByteArray, filename);
    QFETCH(QString, stored);
    const Run run = upload(formBody({textField("idea", "IDEA"), fileField(filename, "data")}));
    QCOMPARE(run.status, 200);
    QCOMPARE(qstr(run.json["file"]["filename"].get<std::string>()), stored);
    // The idea folder gets an original subfolder holding only the stored file.
    QCOMPARE(treeOf(m_media), QStringList({"IDEA", "IDEA/original", "IDEA/original/" + stored}));
}

void TestUpload::freeNames_data()
{
    QTest::addColumn<QByteArray>("filename");
    QTest::addColumn<QStringList>("stored");
    // A taken name gets _N before the last extension only: "a.tar.gz" becomes "a.tar_1.gz", then
    // "a.tar_2.gz"; a name with no dot gets the suffix at its end.
    QTest::newRow("extension") << QByteArray("a.mp4") << QStringList{"a.mp4", "a_1.mp4", "a_2.mp4"};
    QTest::newRow("no extension") << QByteArray("notes") << QStringList{"notes", "notes_1", "notes_2"};
    QTest::newRow("two dots") << QByteArray("a.tar.gz") << QStringList{"a.tar.gz", "a.tar_1.gz", "a.tar_2.gz"};
}

void TestUpload::freeNames()
{
    QFETCH(QByteArray, filename);
    QFETCH(QStringList, stored);
    for (int i = 0; i < stored.size(); ++i) {
        // Different bytes for each copy prove that no earlier file was overwritten.
        const QByteArray bytes = "copy " + QByteArray::number(i);
        const Run run = upload(formBody({textField("idea", "IDEA"), fileField(filename, bytes)}));
        QCOMPARE(run.status, 200);
        QCOMPARE(qstr(run.json["file"]["filename"].get<std::string>()), stored[i]);
        QCOMPARE(qstr(run.json["file"]["path"].get<std::string>()), "MEDIA/IDEA/original/" + stored[i]);
        QCOMPARE(readBytes(m_media + "/IDEA/original/" + stored[i]), bytes);
    }
}

void TestUpload::laterFieldsOverride()
{
    // When a field repeats, the later one wins: SECOND and two.txt are stored, one.txt is written
    // nowhere, and the unknown field is ignored.
    const Run run = upload(formBody({textField("idea", "FIRST"), fileField("one.txt", "1"), textField("other", "x"),
                                     textField("idea", "SECOND"), fileField("two.txt", "22")}));
    QCOMPARE(run.status, 200);
    QCOMPARE(treeOf(m_media), QStringList({"SECOND", "SECOND/original", "SECOND/original/two.txt"}));
    QCOMPARE(readBytes(m_media + "/SECOND/original/two.txt"), QByteArray("22"));
}

void TestUpload::videoStartsJobs_data()
{
    QTest::addColumn<bool>("withQueue");
    QTest::addColumn<bool>("queueAnswers");
    QTest::addColumn<bool>("transcribe"); // auto_transcribe
    QTest::addColumn<QByteArray>("filename");
    QTest::addColumn<QStringList>("types");
    // Video names, whatever their case, start extract_audio then thumbnail; audio names start
    // transcribe unless auto-transcribe is off; other names start nothing. With no queue, or with
    // a queue that gives no ids, the reply has no queued_jobs.
    const QStringList videoJobs{"extract_audio", "thumbnail"};
    QTest::newRow("upper-case video extension") << true << true << true << QByteArray("clip.MP4") << videoJobs;
    QTest::newRow("mkv") << true << true << true << QByteArray("clip.mkv") << videoJobs;
    for (const char *audio : {"clip.mp3", "clip.m4a", "clip.wav", "clip.ogg", "clip.opus", "clip.FLAC"})
        QTest::addRow("audio %s", audio) << true << true << true << QByteArray(audio) << QStringList{"transcribe"};
    QTest::newRow("audio, auto-transcribe off") << true << true << false << QByteArray("clip.mp3") << QStringList();
    QTest::newRow("text") << true << true << true << QByteArray("notes.txt") << QStringList();
    QTest::newRow("video without a queue") << false << true << true << QByteArray("clip.mp4") << QStringList();
    // Types are empty here, so the test returns before looking at the recorded calls.
    QTest::newRow("queue gives no ids") << true << false << true << QByteArray("clip.webm") << QStringList();
}

void TestUpload::videoStartsJobs()
{
    QFETCH(bool, withQueue);
    QFETCH(bool, queueAnswers);
    QFETCH(bool, transcribe);
    QFETCH(QByteArray, filename);
    QFETCH(QStringList, types);
    m_withQueue = withQueue;
    m_queueAnswers = queueAnswers;
    m_transcribeAudio = transcribe;
    const Run run = upload(formBody({textField("idea", "IDEA"), fileField(filename, "media")}));
    QCOMPARE(run.status, 200);
    QCOMPARE(run.json.contains("queued_jobs"), !types.isEmpty());
    if (types.isEmpty())
        return;
    Json ids = Json::array();
    QStringList queuedTypes;
    // Each job's only param is the absolute path of the stored file; the upload name is kept
    // because the idea folder starts empty.
    const QString source = QDir(m_media).filePath("IDEA/original/" + QString::fromUtf8(filename));
    for (const Queued &job : std::as_const(m_queued)) {
        // Matches the hook's numbering: the size after each append plus 100.
        ids.push_back(101 + ids.size());
        queuedTypes << job.type;
        QCOMPARE(job.idea, QStringLiteral("IDEA"));
        QCOMPARE(jsonBytes(job.params), jsonBytes(Json{{"source", sstr(source)}}));
    }
    QCOMPARE(queuedTypes, types);
    QCOMPARE(jsonBytes(run.json["queued_jobs"]), jsonBytes(ids));
}

void TestUpload::announcedLengthOverLimitRefusedBeforeBody()
{
    http::Request request;
    request.headers.set("Content-Type", formContentType());
    // 600000000 bytes is 572.2 MB in units of 1048576 bytes, over the limit reported as 500.0 MB,
    // so the reply comes from the header alone.
    request.headers.set("Content-Length", "600000000");
    request.bodySource = std::make_shared<http::BodySource>(true, false);
    // No body byte ever arrives: a handler that waited for one would get this failure instead.
    QTimer::singleShot(5000, request.bodySource.get(), [&] { request.bodySource->fail(QStringLiteral("waited")); });
    const http::Response reply = QCoro::waitFor(handleUpload(request, settings(kUploadLimit)));
    QCOMPARE(reply.status, 413);
    QCOMPARE(reply.body, QByteArray(R"({"error":"Upload too large: 572.2 MB exceeds limit of 500.0 MB"})"));
    // The body source reports no continue request, and the spool folder was never made.
    QVERIFY(!request.bodySource->continueRequested());
    QVERIFY(!QFileInfo::exists(m_temp));
}

void TestUpload::countedBodyOverLimit()
{
    const QByteArray body = formBody({textField("idea", "IDEA"), fileField("big.bin", QByteArray(5000, 'b'))});
    // Chunked, so no length is announced and the limit is enforced on counted bytes; a 5000-byte
    // file alone passes 4096, reported as 4.0 KB.
    const Run run = upload(body, formContentType(), 4096, false);
    QCOMPARE(run.status, 413);
    QCOMPARE(qstr(run.json["error"].get<std::string>()), QStringLiteral("Upload exceeds maximum size of 4.0 KB"));
    verifyNothingLeft({});
    // Exactly at the limit is fine.
    QCOMPARE(upload(body, formContentType(), body.size(), false).status, 200);
}

void TestUpload::clientGoneMidBody()
{
    http::Request request;
    request.headers.set("Content-Type", formContentType());
    request.bodySource = std::make_shared<http::BodySource>(true, false);
    // Only the first 30 bytes, with no finish(), so the handler waits for more; the zero-delay
    // timer then fails the source on the next turn of the event loop.
    const QByteArray part = formBody({textField("idea", "IDEA")}).left(30);
    request.bodySource->append(part.constData(), part.size());
    QTimer::singleShot(0, request.bodySource.get(), [&] { request.bodySource->fail(QStringLiteral("connection lost")); });
    const http::Response reply = QCoro::waitFor(handleUpload(request, settings(kUploadLimit)));
    // The read failure becomes a 500 whose error carries the source's message.
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray(R"({"error":"Failed to read request body: connection lost"})"));
    verifyNothingLeft({});
}

void TestUpload::writeFailureLeavesNothing_data()
{
    QTest::addColumn<QString>("idea");
    QTest::addColumn<QByteArray>("filename");
    QTest::addColumn<bool>("originalIsAFile");
    // Folders of acceptable names, more of them than a path can hold: the first levels are made,
    // a deeper one fails, and what was made is taken back.
    QStringList deepFolders(16, QString(254, QLatin1Char('d')));
    QTest::newRow("path too long for the file system") << "NEW/" + deepFolders.join('/') << QByteArray("a") << false;
    // A regular file named original where the handler needs a folder, so the write fails at the
    // last level.
    QTest::newRow("original folder is a file") << "IDEA" << QByteArray("a.txt") << true;
}

void TestUpload::writeFailureLeavesNothing()
{
    QFETCH(QString, idea);
    QFETCH(QByteArray, filename);
    QFETCH(bool, originalIsAFile);
    if (originalIsAFile) {
        // The blocker is made before the snapshot, so verifyNothingLeft expects it to stay.
        QVERIFY(QDir().mkpath(m_media + "/" + idea));
        QFile blocker(m_media + "/" + idea + "/original");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QStringList before = treeOf(m_media);
    // A queue and an .mp4 name would start video jobs on success; the empty m_queued shows none
    // starts when the write fails.
    m_withQueue = true;
    const Run run = upload(formBody({textField("idea", idea.toUtf8()), fileField(filename + ".mp4", "x")}));
    QCOMPARE(run.status, 500);
    QVERIFY2(qstr(run.json["error"].get<std::string>()).startsWith("Failed to write file: "), run.json.dump().c_str());
    verifyNothingLeft(before);
    QVERIFY(m_queued.isEmpty());
}

void TestUpload::linkOutOfMediaFolderIsForbidden()
{
    QTemporaryDir outside;
    // MEDIA/LINK points outside, so the idea "LINK" resolves out of the media folder and gets 403
    // with nothing written where it points.
    QVERIFY(QFile::link(outside.path(), m_media + "/LINK"));
    const Run run = upload(formBody({textField("idea", "LINK"), fileField("a.txt", "x")}));
    QCOMPARE(run.status, 403);
    QCOMPARE(treeOf(outside.path()), QStringList());
}

void TestUpload::leftoversClearedWithoutFollowingLinks()
{
    QVERIFY(QDir().mkpath(m_temp));
    // clearUploadLeftovers takes the root, not the spool folder, and must empty it.
    QFile leftover(m_temp + "/body-abc123");
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    clearUploadLeftovers(m_root->path());
    QVERIFY(!QFileInfo::exists(leftover.fileName()));

    // A link in place of the spool folder is removed; where it pointed stays untouched.
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    // Making this link can only succeed if the first clear removed the spool folder itself, not
    // only its contents.
    QVERIFY(QFile::link(outside.path(), m_temp));
    clearUploadLeftovers(m_root->path());
    QVERIFY(!QFileInfo(m_temp).isSymLink());
    QVERIFY(QFileInfo::exists(keep.fileName()));
}

QTEST_GUILESS_MAIN(TestUpload)
#include "test_upload.moc"
