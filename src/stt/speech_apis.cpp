/*
 * Loads the whisper.cpp and Vosk shared libraries and resolves their C functions into the pointer
 * tables of WhisperApi and VoskApi. Loading prefers a given folder and falls back to the system
 * search by bare file name. A library is returned only when every required symbol resolved.
 * Explicit instantiations at the end provide the two loaders for both APIs.
 */
#include "speech_apis.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {
namespace {

template<typename Fn>
bool bind(QLibrary &library, const char *symbol, Fn &target)
{
    // Stores null when the symbol is missing, so the result doubles as the success flag.
    target = reinterpret_cast<Fn>(library.resolve(symbol));
    return target != nullptr;
}

} // namespace

#ifdef Q_OS_WIN
const char *const WhisperApi::kLibraryFile = "whisper.dll";
const char *const VoskApi::kLibraryFile = "vosk.dll";
#elif defined(Q_OS_MACOS)
const char *const WhisperApi::kLibraryFile = "libwhisper.dylib";
const char *const VoskApi::kLibraryFile = "libvosk.dylib";
#else
const char *const WhisperApi::kLibraryFile = "libwhisper.so";
const char *const VoskApi::kLibraryFile = "libvosk.so";
#endif

bool WhisperApi::resolve(QLibrary &library)
{
    // The bind call comes first in each "&&", so every symbol is still looked up after a failure;
    // ok ends false if any one is missing.
    bool ok = bind(library, "whisper_init_from_file", initFromFile);
    ok = bind(library, "whisper_free", free) && ok;
    ok = bind(library, "whisper_full_n_segments", fullNSegments) && ok;
    ok = bind(library, "whisper_full_get_segment_text", fullGetSegmentText) && ok;
    ok = bind(library, "whisper_full_get_segment_t0", fullGetSegmentT0) && ok;
    ok = bind(library, "whisper_full_get_segment_t1", fullGetSegmentT1) && ok;
    ok = bind(library, "whisper_full", full) && ok;
    ok = bind(library, "whisper_full_default_params", fullDefaultParams) && ok;
    return ok;
}

bool VoskApi::resolve(QLibrary &library)
{
    bool ok = bind(library, "vosk_model_new", modelNew);
    ok = bind(library, "vosk_model_free", modelFree) && ok;
    ok = bind(library, "vosk_recognizer_new", recognizerNew) && ok;
    ok = bind(library, "vosk_recognizer_free", recognizerFree) && ok;
    ok = bind(library, "vosk_recognizer_accept_waveform", acceptWaveform) && ok;
    ok = bind(library, "vosk_recognizer_result", result) && ok;
    ok = bind(library, "vosk_recognizer_final_result", finalResult) && ok;
    ok = bind(library, "vosk_set_log_level", setLogLevel) && ok;
    // A missing setWords leaves the pointer null without failing the whole library.
    if (!bind(library, "vosk_recognizer_set_words", setWords))
        setWords = nullptr;
    return ok;
}

template<typename Api>
std::unique_ptr<LoadedLibrary<Api>> loadLibraryFile(const QString &path)
{
    auto loaded = std::make_unique<LoadedLibrary<Api>>();
    loaded->library = std::make_unique<QLibrary>(path);
    // Never unloaded: native handles from it may outlive any one caller.
    loaded->library->setLoadHints(QLibrary::PreventUnloadHint);
    // Returns null when either the load or symbol resolution fails.
    if (!loaded->library->load() || !loaded->api.resolve(*loaded->library))
        return nullptr;
    return loaded;
}

// A folder given and holding the file is tried first: "/opt/m" on Linux gives
// "/opt/m/libwhisper.so". If that file is absent or fails to load, the bare name goes through the
// system search.
template<typename Api>
std::unique_ptr<LoadedLibrary<Api>> tryLoadLibrary(const QString &dir)
{
    const QString file = QLatin1String(Api::kLibraryFile);
    const QString candidate = QDir(dir).filePath(file);
    if (!dir.isEmpty() && QFileInfo(candidate).isFile()) {
        if (auto loaded = loadLibraryFile<Api>(candidate))
            return loaded;
    }
    return loadLibraryFile<Api>(file);
}

// Explicit instantiations let other files call these templates through the header alone.
template std::unique_ptr<LoadedLibrary<WhisperApi>> tryLoadLibrary<WhisperApi>(const QString &);
template std::unique_ptr<LoadedLibrary<VoskApi>> tryLoadLibrary<VoskApi>(const QString &);
template std::unique_ptr<LoadedLibrary<WhisperApi>> loadLibraryFile<WhisperApi>(const QString &);
template std::unique_ptr<LoadedLibrary<VoskApi>> loadLibraryFile<VoskApi>(const QString &);

} // namespace murvel
