#pragma once
// Synchronous inference through a loaded speech library. Runs in the worker process.
#include "speech_apis.h"
#include "transcript_segments.h"

#include <QByteArray>
#include <QString>

namespace murvel {

struct InferenceOutcome
{
    QString text; // trimmed
    int segments = 0;
    // The pieces of text with their times, where the library gives them.
    QList<TranscriptSegment> timed;
};

// The thread count the library is given: half the processors, clamped to 1..8.
int whisperThreadCount(int processors);

// Fills the library's defaults for greedy sampling, then our three leading fields.
WhisperParamsBlock whisperParams(const WhisperApi &api, int processors);

// `pcm` is 16 kHz mono f32le. Throws StateFailure with the user-facing texts.
InferenceOutcome runWhisperInference(const WhisperApi &api, const QString &modelPath, const QByteArray &pcm);

// `pcm` is 16 kHz mono s16le, fed in chunks of `kVoskChunkBytes`.
inline constexpr int kVoskChunkBytes = 8000;
InferenceOutcome runVoskInference(const VoskApi &api, const QString &modelPath, const QByteArray &pcm);

// The "text" member of a recognizer result, trimmed; empty for anything that is not such JSON.
QString voskResultText(const char *json);
// A recognizer result with word times ("result": [{"start", "end", "word"}...]) as one segment
// from its first word's start to its last word's end; nothing without times or text.
std::optional<TranscriptSegment> voskResultSegment(const char *json);

} // namespace murvel
