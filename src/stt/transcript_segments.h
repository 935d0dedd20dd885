#pragma once
// The timing of a transcript: a small JSON file beside the transcript text,
// "<base>.segments.json" = [{"start": seconds, "end": seconds, "text": "..."}, ...].
// The transcript text file itself stays plain text.
#include <QList>
#include <QString>

#include <optional>

namespace murvel {

struct TranscriptSegment
{
    double start = 0;
    double end = 0;
    QString text;
};

// "<dir>/<base>.segments.json" for "<dir>/<base>.txt".
QString segmentSidecarPath(const QString &transcriptPath);

// True for a file name that is a sidecar ("x.segments.json").
bool isSegmentSidecarName(const QString &fileName);

// Writes the sidecar atomically; with no segments, removes a sidecar left from an earlier run so
// stale times never describe a new text. Throws std::runtime_error when the write fails.
void writeSegmentSidecar(const QString &transcriptPath, const QList<TranscriptSegment> &segments);

// The segments of a sidecar; nothing when it is absent or not of this form.
std::optional<QList<TranscriptSegment>> readSegmentSidecar(const QString &sidecarPath);

// The segments of the whisper.cpp command line's JSON output ("-oj"): an object whose
// "transcription" items hold "offsets" {"from", "to"} in milliseconds and "text". Trimmed texts,
// empty ones left out, as the speech libraries give them; nothing when the file is absent or of
// another form (the transcript then stands without times).
QList<TranscriptSegment> commandLineSegments(const QString &jsonPath);

} // namespace murvel
