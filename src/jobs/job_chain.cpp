// Follow-up rules: which jobs a finished job leads to.
#include "job_queue.h"

#include "media_files.h"

namespace murvel {

std::vector<std::pair<QString, Json>> JobQueue::followUps(const QString &type, const Json &result,
                                                          const JobConfig &config)
{
    // Example: a finished download of "clip.mp4" with audio extraction on and no thumbnail grabbed
    // gives extract_audio then thumbnail, both with {"source": "clip.mp4"}.
    std::vector<std::pair<QString, Json>> next;
    const QString file = jsonString(result, "file");
    // A result without a "file" string leads nowhere.
    if (file.isEmpty())
        return next;
    const Json source{{"source", sstr(file)}};
    const Json transcript{{"transcript_path", sstr(file)}};

    if (type == QLatin1String("download")) {
        const bool video = isVideoFile(file);
        // With audio extraction off, a download leads to no transcription; the thumbnail rule is
        // independent of it.
        if (config.ytdlpExtractAudio() && video)
            next.emplace_back(QStringLiteral("extract_audio"), source);
        else if (config.ytdlpExtractAudio() && isAudioFile(file) && config.autoTranscribe())
            next.emplace_back(QStringLiteral("transcribe"), source);
        const auto grabbed = result.find("thumbnail_grabbed");
        // A missing or non-boolean "thumbnail_grabbed" counts as not grabbed.
        const bool thumbnailGrabbed = grabbed != result.end() && grabbed->is_boolean() && grabbed->get<bool>();
        if (!thumbnailGrabbed && video)
            next.emplace_back(QStringLiteral("thumbnail"), source);
    } else if (type == QLatin1String("extract_audio")) {
        if (config.autoTranscribe())
            next.emplace_back(QStringLiteral("transcribe"), source);
    } else if (type == QLatin1String("transcribe")) {
        // Tagging always follows a transcription; a summary also needs a provider that is set and
        // not "none".
        next.emplace_back(QStringLiteral("auto_tag"), transcript);
        const QString provider = config.aiProvider();
        if (config.autoSummarize() && !provider.isEmpty() && provider != QLatin1String("none"))
            next.emplace_back(QStringLiteral("summarize"), transcript);
    }
    return next;
}

void JobQueue::_chainNext(const QString &type, const QString &idea, const Json &result)
{
    // Enqueued in this order, so ids rise and the worker, taking the lowest queued id, runs them
    // in that order.
    for (const auto &[nextType, params] : followUps(type, result, *m_config))
        enqueue(nextType, idea, params);
}

} // namespace murvel
