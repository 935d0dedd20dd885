/*
 * Stores a transcript's segment timing in a JSON file beside its text, reads it back, and turns
 * the whisper command line's JSON output into segments. writeSegmentSidecar builds the path
 * through segmentSidecarPath, rounds times to hundredths and writes atomically, or deletes the
 * file when there are no segments. readSegmentSidecar and commandLineSegments both load through
 * the shared jsonFile helper and reject the whole file on a malformed item instead of keeping a
 * partial list; only commandLineSegments drops items whose trimmed text is empty.
 */
#include "transcript_segments.h"

#include "common/atomic_file.h"
#include "common/json.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace murvel {

namespace {
// The path builder and the name test share this suffix, so every written sidecar is also
// recognised as one.
const QString kSidecarSuffix = QStringLiteral(".segments.json");
} // namespace

QString segmentSidecarPath(const QString &transcriptPath)
{
    const QFileInfo info(transcriptPath);
    // completeBaseName drops only the last suffix: "/a/talk.v2.txt" gives
    // "/a/talk.v2.segments.json".
    return info.dir().filePath(info.completeBaseName() + kSidecarSuffix);
}

bool isSegmentSidecarName(const QString &fileName)
{
    // The size check rejects the bare ".segments.json", which has no base name before the suffix.
    return fileName.endsWith(kSidecarSuffix) && fileName.size() > kSidecarSuffix.size();
}

void writeSegmentSidecar(const QString &transcriptPath, const QList<TranscriptSegment> &segments)
{
    const QString path = segmentSidecarPath(transcriptPath);
    if (segments.isEmpty()) {
        QFile::remove(path);
        return;
    }
    Json list = Json::array();
    for (const TranscriptSegment &segment : segments) {
        // Hundredths of a second are what the speech libraries give.
        list.push_back(Json{{"start", std::round(segment.start * 100) / 100},
                            {"end", std::round(segment.end * 100) / 100},
                            {"text", sstr(segment.text)}});
    }
    writeFileAtomic(path, jsonBytes(list));
}

namespace {

std::optional<QList<TranscriptSegment>> segmentsOf(const Json &list)
{
    if (!list.is_array())
        return std::nullopt;
    QList<TranscriptSegment> segments;
    for (const Json &item : list) {
        if (!item.is_object())
            return std::nullopt;
        const auto start = item.find("start");
        const auto text = item.find("text");
        if (start == item.end() || !start->is_number() || text == item.end() || !text->is_string())
            return std::nullopt;
        const double from = start->get<double>();
        if (!std::isfinite(from) || from < 0)
            return std::nullopt;
        const auto end = item.find("end");
        // A missing, non-number or non-finite "end" falls back to the start, giving a zero-length
        // segment.
        const double to = end != item.end() && end->is_number() ? end->get<double>() : from;
        segments.append(TranscriptSegment{from, std::isfinite(to) ? to : from, qstr(text->get<std::string>())});
    }
    return segments;
}

std::optional<Json> jsonFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    // An unreadable file and unparseable bytes both end as nullopt, so callers cannot tell the two
    // apart.
    return bytes ? parseJson(*bytes) : std::nullopt;
}

} // namespace

std::optional<QList<TranscriptSegment>> readSegmentSidecar(const QString &sidecarPath)
{
    const std::optional<Json> parsed = jsonFile(sidecarPath);
    return parsed ? segmentsOf(*parsed) : std::nullopt;
}

QList<TranscriptSegment> commandLineSegments(const QString &jsonPath)
{
    const std::optional<Json> output = jsonFile(jsonPath);
    // A missing or wrongly shaped "transcription" gives an empty list, the same result as a
    // recording with no speech.
    if (!output || !output->is_object() || !output->contains("transcription") || !(*output)["transcription"].is_array())
        return {};
    QList<TranscriptSegment> segments;
    for (const Json &item : (*output)["transcription"]) {
        const Json offsets = item.is_object() ? item.value("offsets", Json()) : Json();
        const Json text = item.is_object() ? item.value("text", Json()) : Json();
        if (!offsets.is_object() || !text.is_string() || !offsets.value("from", Json()).is_number())
            return {};
        // Milliseconds to seconds: a "from" of 1500 becomes 1.5.
        const double from = offsets["from"].get<double>() / 1000.0;
        const double to = offsets.value("to", Json()).is_number() ? offsets["to"].get<double>() / 1000.0 : from;
        if (!std::isfinite(from) || from < 0)
            return {};
        const QString piece = qstr(text.get<std::string>()).trimmed();
        if (!piece.isEmpty())
            segments.append(TranscriptSegment{from, std::isfinite(to) && to >= from ? to : from, piece});
    }
    return segments;
}

} // namespace murvel
