// Where a tool is found and how the hit is labelled.
#include "tools/json_compare.h"
#include "tools/tool_resolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;

namespace {

// Creates an executable shell stub and any missing parent folders.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

class TestToolResolver : public QObject
{
    Q_OBJECT

private slots:
    void labelsEachPlace_data()
    {
        QTest::addColumn<QString>("where"); // "program", "app", "both", "none"
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("source");
        // A hit in the program folder is labelled pre-bundled and one in the app folder bundled;
        // when both folders are the same place, the label is pre-bundled.
        QTest::newRow("program tools folder") << "program" << "ffmpeg.exe" << "pre-bundled";
        QTest::newRow("app tools folder") << "app" << "ffmpeg" << "bundled";
        QTest::newRow("app folder holds the program") << "same" << "ffmpeg.exe" << "pre-bundled";
        // A .bin suffix still counts as the tool.
        QTest::newRow("bin suffix") << "app" << "ffmpeg.bin" << "bundled";
        QTest::newRow("nowhere") << "none" << "" << "missing";
    }

    void labelsEachPlace()
    {
        QFETCH(QString, where);
        QFETCH(QString, file);
        QFETCH(QString, source);
        QTemporaryDir dir;
        const QString app = dir.filePath(QStringLiteral("app"));
        // In the "same" rows the program folder is the app folder itself.
        const QString program = where == QLatin1String("same") ? app : dir.filePath(QStringLiteral("program"));
        if (where == QLatin1String("program") || where == QLatin1String("same"))
            touch(program + QStringLiteral("/tools/") + file);
        else if (where == QLatin1String("app"))
            touch(app + QStringLiteral("/tools/") + file);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8()); // keeps the system's own ffmpeg out of sight
        const ToolResolver resolver(app, program);
        const ToolInfo info = resolver.checkTool(QStringLiteral("ffmpeg"));
        const Json all = resolver.checkAllTools();
        // PATH is restored before any check, because a failing QCOMPARE returns early and would
        // leave PATH pointing at the temporary folder.
        qputenv("PATH", path);
        QCOMPARE(info.source, source);
        QCOMPARE(info.available, source != QLatin1String("missing"));
        // A path is present exactly when the tool is available, and missing is the only source
        // without one.
        QCOMPARE(info.path.has_value(), info.available);
        if (info.path)
            QVERIFY(info.path->endsWith(QStringLiteral("/tools/") + file));
        // checkAllTools reports each tool's availability under its name and the label under
        // name_source.
        QCOMPARE_JSON(all["ffmpeg"], Json(info.available));
        QCOMPARE_JSON(all["ffmpeg_source"], Json(sstr(source)));
    }

    void systemPathAndKeyOrder()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("bin/yt-dlp")));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.filePath(QStringLiteral("bin")).toUtf8());
        // App and program folders are the same empty place, so only PATH can supply a tool.
        const ToolResolver resolver(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("app")));
        const Json all = resolver.checkAllTools();
        const auto found = resolver.findTool(QStringLiteral("yt-dlp"));
        qputenv("PATH", path);
        // The dump is compared as text, so key order matters: each flag is followed by its _source
        // key, with tools in the order ffmpeg, yt-dlp, whisper.
        QCOMPARE(all.dump(), R"({"ffmpeg":false,"ffmpeg_source":"missing","yt-dlp":true,"yt-dlp_source":"system",)"
                             R"("whisper":false,"whisper_source":"missing"})");
        QCOMPARE(found, std::optional<QString>(dir.filePath(QStringLiteral("bin/yt-dlp"))));
    }

    // A found tool is not searched for again until a tools folder or the search path changes; an
    // installed, removed or newly available tool is seen at the next lookup.
    void foundPathsAreRememberedUntilAPlaceChanges()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString bin2 = dir.filePath(QStringLiteral("bin2"));
        const QString app = dir.filePath(QStringLiteral("app"));
        const QString program = dir.filePath(QStringLiteral("program"));
        touch(bin + QStringLiteral("/yt-dlp"));
        QDir().mkpath(bin2);
        const QByteArray path = qgetenv("PATH");
        // bin2 comes first on PATH, but only bin holds yt-dlp at the start.
        qputenv("PATH", (bin2 + QLatin1Char(':') + bin).toUtf8());
        const ToolResolver resolver(app, program);
        const auto where = [&] {
            const ToolInfo info = resolver.checkTool(QStringLiteral("yt-dlp"));
            // Strips the temporary folder's prefix, so a result reads like "system /bin/yt-dlp".
            return info.source + QLatin1Char(' ') + info.path.value_or(QString()).mid(dir.path().size());
        };
        QStringList seen;
        seen << where();
        touch(bin2 + QStringLiteral("/yt-dlp")); // not a tools folder: the remembered path stays
        seen << where();
        // After forgetting, the search runs again and bin2, earlier on PATH, wins.
        resolver.forgetPaths();
        seen << where();
        // A bundled copy takes over from PATH at once, without forgetPaths, and the pre-bundled
        // copy added next takes over from the bundled one.
        touch(app + QStringLiteral("/tools/yt-dlp")); // an install
        seen << where();
        touch(program + QStringLiteral("/tools/yt-dlp"));
        seen << where();
        QFile::remove(program + QStringLiteral("/tools/yt-dlp"));
        QFile::remove(app + QStringLiteral("/tools/yt-dlp"));
        // With both tools-folder copies gone, the lookup falls back to PATH and finds bin2.
        seen << where();
        // A miss is not remembered: whisper added to PATH afterwards is found at the next lookup.
        const bool whisperMissing = !resolver.checkTool(QStringLiteral("whisper")).available;
        touch(bin + QStringLiteral("/whisper"));
        const ToolInfo whisper = resolver.checkTool(QStringLiteral("whisper"));
        qputenv("PATH", path);

        QCOMPARE(seen, QStringList({QStringLiteral("system /bin/yt-dlp"), QStringLiteral("system /bin/yt-dlp"),
                                    QStringLiteral("system /bin2/yt-dlp"), QStringLiteral("bundled /app/tools/yt-dlp"),
                                    QStringLiteral("pre-bundled /program/tools/yt-dlp"),
                                    QStringLiteral("system /bin2/yt-dlp")}));
        QVERIFY(whisperMissing);
        QCOMPARE(whisper.path, std::optional<QString>(bin + QStringLiteral("/whisper")));
    }

    void directoryOrder()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("whisper.bin")));
        touch(dir.filePath(QStringLiteral("whisper.exe")));
        // With both whisper.bin and whisper.exe present, .exe is chosen; a file with the bare name
        // then wins over both.
        QCOMPARE(ToolResolver::findIn(dir.path(), QStringLiteral("whisper")),
                 std::optional<QString>(dir.filePath(QStringLiteral("whisper.exe"))));
        touch(dir.filePath(QStringLiteral("whisper")));
        QCOMPARE(ToolResolver::findIn(dir.path(), QStringLiteral("whisper")),
                 std::optional<QString>(dir.filePath(QStringLiteral("whisper"))));
        QDir().mkpath(dir.filePath(QStringLiteral("ffmpeg"))); // a folder is no program
        QCOMPARE(ToolResolver::findIn(dir.path(), QStringLiteral("ffmpeg")), std::nullopt);
        // A folder that does not exist gives nullopt.
        QCOMPARE(ToolResolver::findIn(dir.filePath(QStringLiteral("absent")), QStringLiteral("whisper")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestToolResolver)
#include "test_tool_resolver.moc"
