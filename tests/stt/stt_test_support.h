#pragma once
// Fixtures of the speech tests: an app folder with models, the stand-in libraries copied in,
// a stand-in whisper program, test media made with ffmpeg.
#include "common/json.h"
#include "stt/stt_service.h"
#include "tools/tool_resolver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace murvel::test {

// Makes a 16 kHz mono WAV tone of `seconds` with ffmpeg; false when ffmpeg fails.
inline bool makeTone(const QString &path, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=16000:duration=%1").arg(seconds),
                  QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-y"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An executable shell script.
inline bool writeScript(const QString &path, const QByteArray &body)
{
    if (!writeFile(path, "#!/bin/sh\n" + body))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// <tmp>/app holds the models folder and, when asked, the speech libraries; <tmp>/program/tools the
// stand-in whisper program.
struct SttFixture
{
    QTemporaryDir dir;
    std::unique_ptr<ToolResolver> resolver;
    std::unique_ptr<SttService> service;

    QString appDir() const { return dir.filePath(QStringLiteral("app")); }
    QString modelsDir() const { return dir.filePath(QStringLiteral("app/models")); }
    QString programDir() const { return dir.filePath(QStringLiteral("program")); }
    QString path(const QString &name) const { return dir.filePath(name); }

    bool installLibrary(const QString &builtFile, const QString &fileName)
    {
        QDir().mkpath(appDir());
        return QFile::copy(builtFile, QDir(appDir()).filePath(fileName));
    }
    bool addWhisperModel(const QString &name, const QByteArray &bytes = "model")
    {
        return writeFile(QDir(modelsDir()).filePath(QStringLiteral("whisper/ggml-%1.bin").arg(name)), bytes);
    }
    bool addVoskModel(const QString &name)
    {
        return QDir().mkpath(QDir(modelsDir()).filePath(QStringLiteral("vosk/") + name));
    }
    bool addWhisperCli(const QByteArray &body)
    {
        return writeScript(QDir(programDir()).filePath(QStringLiteral("tools/whisper")), body);
    }
#ifdef STANDIN_WHISPER_CLI
    // The stand-in whisper.cpp command line, saying `said` (its default text when empty).
    bool addWhisperCliStandin(const QByteArray &said = {})
    {
        const QString program = QDir(programDir()).filePath(QStringLiteral("tools/whisper"));
        QDir().mkpath(QFileInfo(program).absolutePath());
        if (!QFile::copy(QStringLiteral(STANDIN_WHISPER_CLI), program)
            || !QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        return said.isEmpty() || writeFile(cliFile(QStringLiteral("said.txt")), said);
    }
    // A file beside the stand-in: "said.txt", "unreadable", "rejects", "calls.log".
    QString cliFile(const QString &name) const { return QDir(programDir()).filePath(QStringLiteral("tools/") + name); }
    QStringList cliCalls() const
    {
        const QString text = QString::fromUtf8(readFile(cliFile(QStringLiteral("calls.log")))).trimmed();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
#endif

    SttService &start(SttServiceOptions options = {})
    {
        QDir().mkpath(modelsDir());
        resolver = std::make_unique<ToolResolver>(appDir(), programDir());
        options.allowInsecureHttp = true;
#ifdef STT_WORKER
        options.worker.program = QStringLiteral(STT_WORKER);
#endif
        service = std::make_unique<SttService>(modelsDir(), *resolver, options);
        return *service;
    }
};

// What the stand-in libraries recorded, one call a line; the log is emptied.
struct StandinLog
{
    QString file;
    explicit StandinLog(const QString &path) : file(path)
    {
        QFile::remove(file);
        qputenv("STT_STANDIN_LOG", file.toUtf8());
        qunsetenv("STT_STANDIN_FAIL");
    }
    ~StandinLog()
    {
        qunsetenv("STT_STANDIN_LOG");
        qunsetenv("STT_STANDIN_FAIL");
    }
    void failAt(const char *step) { qputenv("STT_STANDIN_FAIL", step); }
    QStringList lines() const
    {
        const QString text = QString::fromUtf8(readFile(file)).trimmed();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
};

} // namespace murvel::test
