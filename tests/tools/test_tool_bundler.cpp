// Installing tools from a fake release server on loopback: plain programs and archives, resumed
// and restarted downloads, redirects, checksums, empty and failed downloads, versions.
#include "fake_file_server.h"
#include "run_task.h"

#include "tools/json_compare.h"
#include "tools/tool_bundler.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace murvel;
using namespace murvel::test;

namespace {

// Request paths the fake server answers; each must equal what the bundler builds from the release
// host for linux/x86_64.
const QByteArray kYtdlpPath = "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux";
const QByteArray kYtdlpSums = "/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS";
const QByteArray kFfmpegPath = "/BtbN/FFmpeg-Builds/releases/latest/download/ffmpeg-master-latest-linux64-gpl.tar.xz";
const QByteArray kFfmpegSums = "/BtbN/FFmpeg-Builds/releases/latest/download/checksums.sha256";
const QByteArray kWhisperPath = "/ggerganov/whisper.cpp/releases/latest/download/whisper-bin-linux-x86_64.zip";

// A shell script that prints the given text, standing in for a tool's version output.
QByteArray script(const QByteArray &output)
{
    return "#!/bin/sh\necho '" + output + "'\n";
}

// Checksum file in the sha256sum layout: hex hash, two spaces, asset name. Its first line names
// another asset, so the bundler has to pick its line by name rather than take the first one.
QByteArray sums(const QByteArray &body, const QByteArray &asset)
{
    return "0000000000000000000000000000000000000000000000000000000000000000  other\n"
        + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " + asset + "\n";
}

// Empty when the file is missing or unreadable, so a comparison fails instead of the test stopping
// elsewhere.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first; a QVERIFY failure here only returns from the helper, though the
// running test is still marked failed.
void writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Packs the folder's content with an outside program and returns the archive's bytes.
QByteArray pack(const QString &program, const QStringList &arguments, const QString &workDir, const QString &archive)
{
    // Waits up to 60 seconds; on a non-zero exit the error output is logged and the caller still
    // gets whatever archive bytes exist, possibly none.
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (process.exitCode() != 0)
        qWarning() << program << process.readAllStandardError();
    return readFile(archive);
}

} // namespace

// init() gives each test function a fresh temporary folder, fake server and error list, so no
// download, install or error line carries over.
class TestToolBundler : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeFileServer> m_server;
    // Every line the bundler reports through errorLine.
    QStringList m_errors;

    // The bundler's app folder; installed tools land in its tools subfolder.
    QString appDir() const { return m_dir->filePath(QStringLiteral("app")); }
    QString toolsDir() const { return appDir() + QStringLiteral("/tools"); }

    // All three hosts point at the loopback server, so no request leaves the machine. Plain http
    // is allowed by default because the fake server speaks nothing else; one refused case turns it
    // off.
    std::unique_ptr<ToolBundler> makeBundler(PlatformArch platform = {QStringLiteral("linux"), QStringLiteral("x86_64")},
                                             bool allowHttp = true)
    {
        ToolBundlerOptions options;
        options.hosts.releaseHost = m_server->base();
        options.hosts.apiBase = m_server->base() + QStringLiteral("/api");
        options.hosts.macFfmpegHost = m_server->base();
        options.policy.allowInsecureHttp = allowHttp;
        options.platform = platform;
        options.errorLine = [this](const QString &line) { m_errors << line; };
        return std::make_unique<ToolBundler>(appDir(), options);
    }

    // Returns the installed path, nullopt when the bundler declines, or a "failed: ..." string
    // when the task ends in an error, so an unexpected error surfaces as a mismatch in QCOMPARE as
    // well as in the log.
    std::optional<QString> install(ToolBundler &bundler, const QString &name, QList<double> *progress = nullptr)
    {
        ProgressFn onProgress;
        if (progress)
            onProgress = [progress](double fraction) { progress->append(fraction); };
        // Index 0 of the outcome holds the task's value, index 1 its error text.
        auto outcome = runTask(bundler.ensureTool(name, onProgress));
        if (outcome.index() == 1) {
            qWarning() << std::get<1>(outcome);
            return QStringLiteral("failed: ") + std::get<1>(outcome);
        }
        return std::get<0>(outcome);
    }

    // Serves the program and a checksum file that lists its hash under the linux asset name.
    void serveYtdlp(const QByteArray &body)
    {
        m_server->setFile(kYtdlpPath, body);
        m_server->setFile(kYtdlpSums, sums(body, "yt-dlp_linux"));
    }

    // A tar.xz laid out like the FFmpeg builds, with its checksum file.
    QByteArray serveFfmpeg()
    {
        // tar runs inside this folder, so archive entries begin with the build's top folder name.
        const QString work = m_dir->filePath(QStringLiteral("pack-ffmpeg"));
        writeFile(work + QStringLiteral("/ffmpeg-master-latest-linux64-gpl/bin/ffmpeg"),
                  script("ffmpeg version 6.1-test Copyright (c) the authors"), true);
        const QString archive = m_dir->filePath(QStringLiteral("ffmpeg.tar.xz"));
        const QByteArray body = pack(QStringLiteral("tar"), {"cJf", archive, "ffmpeg-master-latest-linux64-gpl"}, work, archive);
        m_server->setFile(kFfmpegPath, body);
        m_server->setFile(kFfmpegSums, sums(body, "ffmpeg-master-latest-linux64-gpl.tar.xz"));
        return body;
    }

    // A zip with one stored (uncompressed) entry, written by hand so no zip program is needed.
    static QByteArray zipOf(const QString &innerPath, const QByteArray &content)
    {
        const QByteArray name = innerPath.toUtf8();
        // A stored entry carries the CRC-32 of the raw content, and its compressed and
        // uncompressed sizes are equal.
        const quint32 crc = crc32(0, reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size()));
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream.setByteOrder(QDataStream::LittleEndian);
        // Fields the local header and the central directory entry share, in this order.
        auto common = [&] {
            stream << quint16(0) << quint16(0) << quint16(0) << quint16(0x21); // flags, stored, time, date
            stream << crc << quint32(content.size()) << quint32(content.size()) << quint16(name.size());
        };
        // Local file header signature and version needed, then the shared fields, a zero
        // extra-field length, the name and the raw content.
        stream << quint32(0x04034b50) << quint16(10);
        common();
        stream << quint16(0);
        stream.writeRawData(name.constData(), int(name.size()));
        stream.writeRawData(content.constData(), int(content.size()));
        // The central directory starts right after the content; the end record needs its offset
        // and size.
        const quint32 directoryOffset = quint32(out.size());
        // Central directory signature; in the ZIP format the upper byte of "version made by" marks
        // Unix, so the external attributes below are read as a Unix mode.
        stream << quint32(0x02014b50) << quint16(0x031e) << quint16(10);
        common();
        // Extra, comment, disk and internal attribute fields are zero; the external attributes
        // carry mode 0100755 (regular file, rwxr-xr-x) in their upper half, and the local header
        // offset is 0 because that header opens the archive.
        stream << quint16(0) << quint16(0) << quint16(0) << quint16(0) << quint32(0100755u << 16) << quint32(0);
        stream.writeRawData(name.constData(), int(name.size()));
        const quint32 directorySize = quint32(out.size()) - directoryOffset;
        // End of central directory record: disk numbers 0, one entry on this disk and one in
        // total, the directory's size and offset, and no comment.
        stream << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(1) << quint16(1) << directorySize
               << directoryOffset << quint16(0);
        return out;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server = std::make_unique<FakeFileServer>();
        m_errors.clear();
    }

    void installsPlainProgramAfterChecksum()
    {
        // The script prints 2024.01.01, which is later read back as the installed version.
        const QByteArray body = script("2024.01.01");
        serveYtdlp(body);
        auto bundler = makeBundler();
        QList<double> progress;
        const auto installed = install(*bundler, QStringLiteral("yt-dlp"), &progress);
        QCOMPARE(installed, std::optional<QString>(toolsDir() + QStringLiteral("/yt-dlp")));
        QCOMPARE(readFile(*installed), body);
        QVERIFY(QFileInfo(*installed).isExecutable());
        QVERIFY(!QFileInfo::exists(bundler->tempDir())); // removed once empty
        QVERIFY(m_errors.isEmpty());
        // Progress ends at exactly 1.0.
        QCOMPARE(progress.last(), 1.0);
        // The program is fetched first, its checksum file second.
        QCOMPARE(m_server->seen().size(), 2);
        QCOMPARE(m_server->seen()[0].path, kYtdlpPath);
        QCOMPARE(m_server->seen()[1].path, kYtdlpSums);

        // Present now: no download at all.
        QCOMPARE(install(*bundler, QStringLiteral("yt-dlp")), installed);
        // No new request: the file already in place is returned as it is.
        QCOMPARE(m_server->seen().size(), 2);
        // The version comes from running the installed script.
        auto version = runTask(bundler->getInstalledVersion(QStringLiteral("yt-dlp"), *installed));
        QCOMPARE(std::get<0>(version), std::optional<QString>(QStringLiteral("2024.01.01")));
    }

    void installsFromTarXz()
    {
        serveFfmpeg();
        auto bundler = makeBundler();
        const auto installed = install(*bundler, QStringLiteral("ffmpeg"));
        QCOMPARE(installed, std::optional<QString>(toolsDir() + QStringLiteral("/ffmpeg")));
        auto version = runTask(bundler->getInstalledVersion(QStringLiteral("ffmpeg"), *installed));
        // The version is the word after "version" in the tool's output.
        QCOMPARE(std::get<0>(version), std::optional<QString>(QStringLiteral("6.1-test")));
        // Hidden entries are listed too, so a leftover dot-folder would fail this check.
        QVERIFY(QDir(toolsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                == QStringList{QStringLiteral("ffmpeg")}); // download and unpack folder are gone
    }

    void installsFromZip_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::addColumn<bool>("found");
        // whisper-cli sits at the path the bundler looks at first, Release/bin/whisper only
        // matches by name, and Release/whisper-main matches neither.
        QTest::newRow("at the listed path") << "whisper-cli" << true;
        QTest::newRow("found by name deeper down") << "Release/bin/whisper" << true;
        QTest::newRow("not there") << "Release/whisper-main" << false;
    }

    void installsFromZip()
    {
        QFETCH(QString, inner);
        QFETCH(bool, found);
        // Only the zip is served for whisper.
        m_server->setFile(kWhisperPath, zipOf(inner, script("whisper 1.5")));
        auto bundler = makeBundler();
        const auto installed = install(*bundler, QStringLiteral("whisper"));
        if (!found) {
            // On a miss nothing is installed, a single error line names the tool, and the tools
            // folder is left empty, temporary folder included.
            QCOMPARE(installed, std::nullopt);
            QCOMPARE(m_errors, QStringList{"[ToolBundler] Could not locate binary in extracted archive for whisper"});
            QVERIFY(QDir(toolsDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
            return;
        }
        // Whatever its path inside the archive, the program is installed as tools/whisper.
        QCOMPARE(installed, std::optional<QString>(toolsDir() + QStringLiteral("/whisper")));
        QCOMPARE(readFile(*installed), script("whisper 1.5"));
    }

    void resumesPartialDownload_data()
    {
        QTest::addColumn<bool>("honourRange");
        QTest::newRow("206 appends") << true;
        QTest::newRow("200 starts over") << false;
    }

    void resumesPartialDownload()
    {
        QFETCH(bool, honourRange);
        // 1018 bytes in all: the 28-byte script plus 990 filler characters.
        const QByteArray body = script("2024.02.02") + QByteArray(990, '#');
        serveYtdlp(body);
        FakeFileServer::Route route;
        route.body = body;
        route.honourRange = honourRange;
        m_server->setRoute(kYtdlpPath, route);
        // Ten bytes from an earlier attempt: the real ones, or junk the server's full answer replaces.
        auto bundler = makeBundler();
        // Ten bytes in the partial file make the bundler ask for bytes=10- in both rows; the row
        // decides whether the server honours that range.
        writeFile(bundler->tempDir() + QStringLiteral("/yt-dlp_download.partial"),
                  honourRange ? body.left(10) : QByteArray(10, 'x'));
        QList<double> progress;
        const auto installed = install(*bundler, QStringLiteral("yt-dlp"), &progress);
        QVERIFY(installed);
        QCOMPARE(readFile(*installed), body);
        // The first request is the program download, and it carries the resume range whatever the
        // server answers.
        QCOMPARE(m_server->seen()[0].range, QByteArray("bytes=10-"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        if (honourRange)
            QVERIFY(progress.first() > 10.0 / body.size()); // the ten bytes count
    }

    void followsRedirectsWithRange()
    {
        const QByteArray body = script("2024.03.03");
        serveYtdlp(body);
        FakeFileServer::Route first;
        // The first hop redirects to a relative path, the second to an absolute URL on the same
        // server.
        first.status = 302;
        first.location = "/cdn/step";
        m_server->setRoute(kYtdlpPath, first);
        FakeFileServer::Route second;
        second.status = 307;
        second.location = m_server->url("/cdn/final").toUtf8();
        m_server->setRoute("/cdn/step", second);
        m_server->setFile("/cdn/final", body);
        auto bundler = makeBundler();
        // Five bytes are already present, so each request for the program should ask for bytes=5-.
        writeFile(bundler->tempDir() + QStringLiteral("/yt-dlp_download.partial"), body.left(5));
        const auto installed = install(*bundler, QStringLiteral("yt-dlp"));
        QVERIFY(installed);
        QCOMPARE(readFile(*installed), body);
        // Three requests for the program through both redirects, plus one for the checksum file;
        // the range header survives both hops.
        QCOMPARE(m_server->seen().size(), 4);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_server->seen()[i].range, QByteArray("bytes=5-"));
    }

    void refusedInstalls_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        // APP and BASE are placeholders, replaced by the real app folder and server address once
        // both exist.
        const QString partial = QStringLiteral("APP/tools/.tmp/yt-dlp_download");
        // The listed hash is that of "other" while the served body is script("x"), so the message
        // quotes both hashes.
        QTest::newRow("checksum mismatch")
            << "yt-dlp" << "mismatch"
            << "[ToolBundler] Checksum mismatch for yt-dlp: expected "
               + QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex())
               + ", got " + QString::fromLatin1(QCryptographicHash::hash(script("x"), QCryptographicHash::Sha256).toHex())
               + "; nothing installed";
        // The right hash is listed, but under the macOS asset name, so there is no line for
        // yt-dlp_linux.
        QTest::newRow("asset not listed") << "yt-dlp" << "unlisted"
                                          << "[ToolBundler] Cannot verify yt-dlp: yt-dlp_linux is not listed in "
                                             "BASE/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS; nothing installed";
        QTest::newRow("no checksum file") << "yt-dlp" << "nosums"
                                          << "[ToolBundler] Cannot verify yt-dlp: checksum file unavailable (Exception: "
                                             "HTTP 404 downloading BASE/yt-dlp/yt-dlp/releases/latest/download/"
                                             "SHA2-256SUMS); nothing installed";
        // The message names the download file in the tools folder's .tmp subfolder.
        QTest::newRow("empty download") << "yt-dlp" << "empty" << "[ToolBundler] Downloaded file is empty: " + partial;
        QTest::newRow("not found") << "yt-dlp" << "missing"
                                   << "[ToolBundler] Error installing yt-dlp: Exception: HTTP 404 downloading "
                                      "BASE/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux";
        // The same plain-http server, but with plain http turned off the bundler refuses the
        // program download.
        QTest::newRow("plain http outside tests") << "yt-dlp" << "https-only"
                                                  << "[ToolBundler] Error installing yt-dlp: Exception: Refusing to "
                                                     "download from a non-https address: BASE/yt-dlp/yt-dlp/releases/"
                                                     "latest/download/yt-dlp_linux";
        // 500 junk bytes with a matching checksum pass verification and fail only at unpacking.
        QTest::newRow("broken archive") << "ffmpeg" << "broken" << "[ToolBundler] Failed to extract archive for ffmpeg";
        QTest::newRow("no build for windows arm64") << "ffmpeg" << "arm"
                                                    << "[ToolBundler] No download URL for ffmpeg on windows/arm64";
    }

    void refusedInstalls()
    {
        QFETCH(QString, tool);
        QFETCH(QString, setup);
        QFETCH(QString, error);
        // Every row starts from a valid yt-dlp program and checksum file, and each setup then
        // replaces one piece.
        serveYtdlp(script("x"));
        if (setup == QLatin1String("mismatch"))
            m_server->setFile(kYtdlpSums, sums("other", "yt-dlp_linux"));
        else if (setup == QLatin1String("unlisted"))
            m_server->setFile(kYtdlpSums, sums(script("x"), "yt-dlp_macos"));
        else if (setup == QLatin1String("nosums"))
            m_server->setRoute(kYtdlpSums, {404, "gone", "text/plain", {}, true});
        else if (setup == QLatin1String("empty"))
            m_server->setFile(kYtdlpPath, {});
        else if (setup == QLatin1String("missing"))
            m_server->setRoute(kYtdlpPath, {404, "gone", "text/plain", {}, true});
        else if (setup == QLatin1String("broken")) {
            const QByteArray junk(500, 'j');
            m_server->setFile(kFfmpegPath, junk);
            m_server->setFile(kFfmpegSums, sums(junk, "ffmpeg-master-latest-linux64-gpl.tar.xz"));
        }
        // Only the arm row changes the platform, and only the https-only row turns plain http off.
        auto bundler = setup == QLatin1String("arm")
            ? makeBundler({QStringLiteral("windows"), QStringLiteral("arm64")})
            : makeBundler({QStringLiteral("linux"), QStringLiteral("x86_64")}, setup != QLatin1String("https-only"));
        QCOMPARE(install(*bundler, tool), std::nullopt);
        error.replace(QStringLiteral("APP"), appDir()).replace(QStringLiteral("BASE"), m_server->base());
        QCOMPARE(m_errors, QStringList{error});
        // Nothing installed, nothing left behind but an interrupted download's partial file.
        QVERIFY(!QFileInfo::exists(toolsDir() + QLatin1Char('/') + tool));
        // Only the finished download name is checked here, so a .partial file may remain.
        QVERIFY(!QFileInfo::exists(bundler->tempDir() + QLatin1Char('/') + tool + QStringLiteral("_download")));
    }

    void unknownToolIsRefused()
    {
        auto bundler = makeBundler();
        // Tool names match exactly, so "FFmpeg" is refused and the supported names are listed.
        auto outcome = runTask(bundler->ensureTool(QStringLiteral("FFmpeg")));
        QCOMPARE(std::get<1>(outcome),
                 QStringLiteral("Invalid argument(s): Unknown tool \"FFmpeg\". Supported: ffmpeg, yt-dlp, whisper"));
        auto info = runTask(bundler->getToolInfo(QStringLiteral("curl")));
        QVERIFY(std::get<1>(info).startsWith(QStringLiteral("Invalid argument(s): Unknown tool \"curl\"")));
        // Unknown names are refused without any request.
        QVERIFY(m_server->seen().isEmpty());
    }

    void updateCheck_data()
    {
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<bool>("update");
        // A leading v and a trailing blank in the tag are ignored, and any other difference, older
        // or newer, counts as an update. A failed query, a missing tag or a version output of two
        // lines gives none.
        QTest::newRow("same apart from v and blanks") << QByteArray("2024.01.01") << 200
                                                      << QByteArray(R"({"tag_name":"v2024.01.01 "})") << false;
        QTest::newRow("older installed") << QByteArray("2023.12.30") << 200 << QByteArray(R"({"tag_name":"2024.01.01"})")
                                         << true;
        QTest::newRow("newer installed") << QByteArray("2024.02.01") << 200 << QByteArray(R"({"tag_name":"2024.01.01"})")
                                         << true;
        QTest::newRow("release query fails") << QByteArray("2023.12.30") << 404 << QByteArray("{}") << false;
        QTest::newRow("no tag") << QByteArray("2023.12.30") << 200 << QByteArray(R"({"name":"x"})") << false;
        QTest::newRow("version unreadable") << QByteArray("two\nlines") << 200
                                            << QByteArray(R"({"tag_name":"2024.01.01"})") << false;
    }

    void updateCheck()
    {
        QFETCH(QByteArray, installed);
        QFETCH(int, status);
        QFETCH(QByteArray, release);
        QFETCH(bool, update);
        // The escaped \\n becomes \n inside the script, so printf ends the version with a newline;
        // the two-line row places a real line break in the output instead.
        writeFile(toolsDir() + QStringLiteral("/yt-dlp"), "#!/bin/sh\nprintf '" + installed + "\\n'\n", true);
        // The release query goes to apiBase followed by the repository's path.
        m_server->setRoute("/api/repos/yt-dlp/yt-dlp/releases/latest", {status, release, "application/json", {}, true});
        auto bundler = makeBundler();
        QCOMPARE(std::get<0>(runTask(bundler->isUpdateAvailable(QStringLiteral("yt-dlp")))), update);
        const auto info = std::get<0>(runTask(bundler->getToolInfo(QStringLiteral("yt-dlp"))));
        // The tool sits in the app's tools folder, so it is labelled bundled, and its
        // updateAvailable matches isUpdateAvailable.
        QCOMPARE_JSON(info["source"], Json("bundled"));
        QCOMPARE_JSON(info["updateAvailable"], Json(update));
        QCOMPARE_JSON(info["path"], Json(sstr(toolsDir() + QStringLiteral("/yt-dlp"))));
        // A 404 or a missing tag adds no error line, unlike an unreadable body.
        QVERIFY(m_errors.isEmpty());
    }

    void latestVersionFailureIsReported()
    {
        auto bundler = makeBundler();
        // A body that is not JSON is reported as an error line, and the result is nullopt.
        m_server->setRoute("/api/repos/yt-dlp/yt-dlp/releases/latest", {200, "not json", "text/plain", {}, true});
        auto latest = runTask(bundler->getLatestVersion(QStringLiteral("yt-dlp")));
        QCOMPARE(std::get<0>(latest), std::nullopt);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(m_errors[0].startsWith(QStringLiteral("[ToolBundler] Failed to check latest version for yt-dlp: ")));
    }

    void allToolInfo()
    {
        // The installed ffmpeg reports 7.0 and the release tag is "latest", so the two differ and
        // an update is shown.
        writeFile(toolsDir() + QStringLiteral("/ffmpeg"), script("ffmpeg version 7.0 x"), true);
        m_server->setRoute("/api/repos/BtbN/FFmpeg-Builds/releases/latest",
                           {200, R"({"tag_name":"latest"})", "application/json", {}, true});
        auto bundler = makeBundler();
        const Json all = std::get<0>(runTask(bundler->getAllToolInfo()));
        QStringList keys;
        for (auto it = all.begin(); it != all.end(); ++it)
            keys << qstr(it.key());
        // Keys come out in the order ffmpeg, yt-dlp, whisper.
        QCOMPARE(keys, QStringList({"ffmpeg", "yt-dlp", "whisper"}));
        QCOMPARE_JSON(all["ffmpeg"].dump(), Json({{"path", sstr(toolsDir() + QStringLiteral("/ffmpeg"))},
                                             {"version", "7.0"},
                                             {"source", "bundled"},
                                             {"updateAvailable", true}})
                                           .dump());
        // yt-dlp comes from the system here; only bundled tools are checked for updates.
        QCOMPARE_JSON(all["yt-dlp"]["source"], Json("system"));
        QCOMPARE_JSON(all["yt-dlp"]["updateAvailable"], Json(false));
    }

    void architectureFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("arch");
        QTest::newRow("ARM64") << QByteArray("ARM64") << "arm64";
        QTest::newRow("AMD64") << QByteArray("AMD64") << "x86_64";
    }

    void architectureFromEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, arch);
        // The variable is read between setting and clearing it, so it does not reach other tests;
        // ARM64 maps to arm64 and AMD64 to x86_64.
        qputenv("PROCESSOR_ARCHITECTURE", variable);
        const PlatformArch current = PlatformArch::current();
        qunsetenv("PROCESSOR_ARCHITECTURE");
        QCOMPARE(current.arch, arch);
    }
};

QTEST_GUILESS_MAIN(TestToolBundler)
#include "test_tool_bundler.moc"
