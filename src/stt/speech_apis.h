#pragma once
// The C entry points of the whisper.cpp and Vosk shared libraries, resolved at run time.
#include <QLibrary>
#include <QString>

#include <memory>

namespace murvel {

// The full-inference parameter structure travels by value in both directions. Our buffer is larger
// than any known layout (304 bytes in current releases) and as strictly aligned, so one type serves
// for the return value and the argument whatever the version; only the first three fields are ours.
struct alignas(16) WhisperParamsBlock
{
    unsigned char bytes[1024];
};

struct WhisperApi
{
    void *(*initFromFile)(const char *path) = nullptr;
    void (*free)(void *context) = nullptr;
    int (*fullNSegments)(void *context) = nullptr;
    const char *(*fullGetSegmentText)(void *context, int segment) = nullptr;
    long long (*fullGetSegmentT0)(void *context, int segment) = nullptr;
    long long (*fullGetSegmentT1)(void *context, int segment) = nullptr;
    int (*full)(void *context, WhisperParamsBlock params, const float *samples, int count) = nullptr;
    WhisperParamsBlock (*fullDefaultParams)(int strategy) = nullptr;

    static const char *const kLibraryFile;
    // All eight must resolve.
    bool resolve(QLibrary &library);
};

struct VoskApi
{
    void *(*modelNew)(const char *path) = nullptr;
    void (*modelFree)(void *model) = nullptr;
    void *(*recognizerNew)(void *model, float sampleRate) = nullptr;
    void (*recognizerFree)(void *recognizer) = nullptr;
    int (*acceptWaveform)(void *recognizer, const char *data, int length) = nullptr;
    const char *(*result)(void *recognizer) = nullptr;
    const char *(*finalResult)(void *recognizer) = nullptr;
    void (*setLogLevel)(int level) = nullptr;
    // Optional: asks for each word with its times in the results. Null when the library lacks it.
    void (*setWords)(void *recognizer, int words) = nullptr;

    static const char *const kLibraryFile;
    // The eight required entry points must resolve; setWords may be missing.
    bool resolve(QLibrary &library);
};

// A library whose entry points all resolved; it stays loaded for the life of the process.
template<typename Api>
struct LoadedLibrary
{
    std::unique_ptr<QLibrary> library;
    Api api;
    QString path() const { return library->fileName(); }
};

// Loads `Api::kLibraryFile` from `dir` when the file is there, else by its bare name through the
// system's library search. Null when neither loads or an entry point is missing.
template<typename Api>
std::unique_ptr<LoadedLibrary<Api>> tryLoadLibrary(const QString &dir);

// Loads exactly the file at `path`.
template<typename Api>
std::unique_ptr<LoadedLibrary<Api>> loadLibraryFile(const QString &path);

} // namespace murvel
