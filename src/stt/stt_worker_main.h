#pragma once
#include <QStringList>

namespace murvel {

// The program's speech worker mode: loads one speech library, transcribes one file and prints
// one JSON object line on standard output. A native library may abort the whole process on a bad
// model or input; running it here keeps that away from the server.
//
// Arguments (after the mode flag): --backend whisper|vosk --library <file> --model <path>
//   --audio <file> --output-dir <dir> --ffmpeg <program>
// Output: {"ok": true, "text", "output_path", "audio_duration_ms", "segments", "log": [...]}
//      or {"ok": false, "error": <failure text>, "log": [...]}.
// Returns 0 when the JSON line was written, 2 for unusable arguments.
int runSttWorker(const QStringList &arguments);

inline constexpr const char *kSttWorkerFlag = "--stt-worker";

} // namespace murvel
