#pragma once
#include "common/json.h"

#include <QString>

namespace murvel {

// The settings the job queue and its handlers read, each at the moment it is needed, so a
// configuration change applies to the next job. The server adapts its configuration to this.
class JobConfig
{
public:
    virtual ~JobConfig() = default;
    virtual QString mediaStoragePath() const = 0; // relative to the data directory, or absolute
    virtual QString ytdlpQuality() const = 0;
    virtual bool ytdlpExtractAudio() const = 0;
    virtual bool autoTranscribe() const = 0;
    virtual bool autoSummarize() const = 0;
    virtual QString aiProvider() const = 0; // empty when unset
    virtual QString whisperModel() const = 0;
    // The "ai" object: "provider", "api_key", "model", "base_url".
    virtual Json aiSettings() const { return Json::object(); }
    // Provider addresses; the Ollama one is used when "ai.base_url" is empty.
    virtual QString anthropicApiBase() const { return QStringLiteral("https://api.anthropic.com"); }
    virtual QString openaiApiBase() const { return QStringLiteral("https://api.openai.com"); }
    virtual QString ollamaDefaultBase() const { return QStringLiteral("http://127.0.0.1:11434"); }
};

} // namespace murvel
