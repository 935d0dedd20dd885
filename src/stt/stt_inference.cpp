/*
 * Runs speech recognition through the resolved library APIs on PCM that is already decoded.
 * Whisper gets 32-bit float samples in one call and is read back segment by segment. Vosk is fed
 * 16 kHz bytes in fixed chunks, and its JSON results are collected whenever it reports a finished
 * utterance, then once more at the end. Both produce an InferenceOutcome with the trimmed full
 * text and timed segments. Native handles are freed through the library's own free functions.
 */
#include "stt_inference.h"

#include "common/failures.h"
#include "common/json.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace murvel {
namespace {

template<typename T>
using NativeHandle = std::unique_ptr<void, T>;

struct HandleFree
{
    // The deleter calls the library's free function; unique_ptr invokes it only for a non-null
    // handle.
    void (*release)(void *) = nullptr;
    void operator()(void *context) const { release(context); }
};

// Skips empty pieces and puts one blank between non-empty ones, so empty results leave no double
// spaces.
void appendWithBlank(QString &transcript, const QString &piece)
{
    if (piece.isEmpty())
        return;
    if (!transcript.isEmpty())
        transcript += QLatin1Char(' ');
    transcript += piece;
}

} // namespace

int whisperThreadCount(int processors)
{
    // Half the processors, held between 1 and 8: 12 gives 6, 1 gives 1, 32 gives 8.
    return std::clamp(processors / 2, 1, 8);
}

WhisperParamsBlock whisperParams(const WhisperApi &api, int processors)
{
    // Zeroed sampling settings make the library decode nothing useful, so start from its defaults
    // and touch only the three leading 32-bit fields, whose place never moved between versions.
    WhisperParamsBlock block;
    std::memset(block.bytes, 0, sizeof block.bytes);
    // Takes the library's defaults for strategy 0, then overwrites the first three int32 fields
    // with 0, the thread count and 16384.
    block = api.fullDefaultParams(0);
    const std::int32_t leading[3] = {0, whisperThreadCount(processors), 16384};
    std::memcpy(block.bytes, leading, sizeof leading);
    return block;
}

InferenceOutcome runWhisperInference(const WhisperApi &api, const QString &modelPath, const QByteArray &pcm)
{
    const QByteArray path = QFile::encodeName(modelPath);
    NativeHandle<HandleFree> context(api.initFromFile(path.constData()), HandleFree{api.free});
    if (!context)
        throw StateFailure(QStringLiteral("Failed to initialize whisper context from ") + modelPath);

    // Four bytes per float sample; a trailing remainder is dropped, so 64002 bytes give 16000
    // samples.
    const int count = int(pcm.size() / 4);
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::memcpy(samples.data(), pcm.constData(), std::size_t(count) * sizeof(float));

    const WhisperParamsBlock params = whisperParams(api, QThread::idealThreadCount());
    const int code = api.full(context.get(), params, samples.data(), count);
    if (code != 0)
        throw StateFailure(QStringLiteral("whisper_full() failed with code %1").arg(code));

    InferenceOutcome outcome;
    // Counts every segment, including empty ones that the loop skips.
    outcome.segments = api.fullNSegments(context.get());
    QString text;
    for (int i = 0; i < outcome.segments; ++i) {
        const char *segment = api.fullGetSegmentText(context.get(), i);
        if (!segment || !*segment)
            continue;
        const QString piece = QString::fromUtf8(segment);
        // Raw pieces are joined without separators and the whole text is trimmed once at the end.
        text += piece;
        // The library counts time in hundredths of a second.
        if (!piece.trimmed().isEmpty())
            outcome.timed.append(TranscriptSegment{double(api.fullGetSegmentT0(context.get(), i)) / 100.0,
                                                   double(api.fullGetSegmentT1(context.get(), i)) / 100.0,
                                                   piece.trimmed()});
    }
    outcome.text = text.trimmed();
    return outcome;
}

// Gives an empty string for null, for JSON that is not an object, or for a missing or non-string
// "text".
QString voskResultText(const char *json)
{
    if (!json)
        return {};
    const auto decoded = parseJson(QByteArray(json));
    if (!decoded || !decoded->is_object())
        return {};
    const auto it = decoded->find("text");
    if (it == decoded->end() || !it->is_string())
        return {};
    return qstr(it->get<std::string>()).trimmed();
}

// Spans from the first word's "start" to the last word's "end": words starting at 0.5 and ending
// at 2.1 give a segment from 0.5 to 2.1. Returns nothing when the text is empty, the word list is
// missing or empty, or those times are not numbers.
std::optional<TranscriptSegment> voskResultSegment(const char *json)
{
    if (!json)
        return std::nullopt;
    const auto decoded = parseJson(QByteArray(json));
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    const auto words = decoded->find("result");
    const QString text = voskResultText(json);
    if (words == decoded->end() || !words->is_array() || words->empty() || text.isEmpty())
        return std::nullopt;
    const Json &first = words->front();
    const Json &last = words->back();
    if (!first.is_object() || !last.is_object() || !first.value("start", Json()).is_number()
        || !last.value("end", Json()).is_number())
        return std::nullopt;
    return TranscriptSegment{first["start"].get<double>(), last["end"].get<double>(), text};
}

InferenceOutcome runVoskInference(const VoskApi &api, const QString &modelPath, const QByteArray &pcm)
{
    const QByteArray path = QFile::encodeName(modelPath);
    NativeHandle<HandleFree> model(api.modelNew(path.constData()), HandleFree{api.modelFree});
    if (!model)
        throw StateFailure(QStringLiteral("Failed to load Vosk model from ") + modelPath);
    // Declared after the model, so it is destroyed and freed first. The 16000 Hz rate matches the
    // rate that pcm_conversion produces.
    NativeHandle<HandleFree> recognizer(api.recognizerNew(model.get(), 16000.0f),
                                                HandleFree{api.recognizerFree});
    if (!recognizer)
        throw StateFailure(QStringLiteral("Failed to create Vosk recognizer"));

    // Word times are requested only when the library has the call; without them voskResultSegment
    // finds no "result" array and yields no segments.
    if (api.setWords)
        api.setWords(recognizer.get(), 1);

    InferenceOutcome outcome;
    std::vector<char> buffer(kVoskChunkBytes);
    QString transcript;
    auto take = [&](const char *result) {
        appendWithBlank(transcript, voskResultText(result));
        if (auto segment = voskResultSegment(result))
            outcome.timed.append(*segment);
    };
    for (qsizetype offset = 0; offset < pcm.size(); offset += kVoskChunkBytes) {
        // Each chunk is kVoskChunkBytes long except the last, which holds the remaining bytes.
        const int length = int(std::min<qsizetype>(kVoskChunkBytes, pcm.size() - offset));
        std::memcpy(buffer.data(), pcm.constData() + offset, std::size_t(length));
        // A return of 1 means Vosk finished an utterance, whose result is collected now.
        if (api.acceptWaveform(recognizer.get(), buffer.data(), length) == 1)
            take(api.result(recognizer.get()));
    }
    // Collects the text still pending after the last chunk.
    take(api.finalResult(recognizer.get()));

    outcome.text = transcript.trimmed();
    return outcome;
}

} // namespace murvel
