#pragma once
// Where tests/stt/fetch_speech_libs.sh leaves the real speech libraries, and how an app folder
// gets them (as scripts/install-speech-libs.sh does).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace murvel::test {

inline QString realVosk()
{
    return QStringLiteral(STT_DEPS_DIR) + QStringLiteral("/node_modules/vosk/lib/linux-x86_64/libvosk.so");
}

inline QString realWhisper()
{
    return QStringLiteral(STT_DEPS_DIR) + QStringLiteral("/whisper-build/bin/libwhisper.so");
}

// The built library finds its ggml libraries beside itself, so they all go into the app folder.
inline bool linkWhisperBuild(const QString &appDir)
{
    QDir().mkpath(appDir);
    const QDir bin(QFileInfo(realWhisper()).absolutePath());
    for (const QString &name : bin.entryList({QStringLiteral("*.so*")}, QDir::Files | QDir::System)) {
        if (!QFile::link(bin.filePath(name), QDir(appDir).filePath(name)))
            return false;
    }
    return true;
}

} // namespace murvel::test
