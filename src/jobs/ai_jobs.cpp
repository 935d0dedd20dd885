// The summarize and auto_tag handlers: they work on a finished transcript.
#include "job_queue.h"

#include "ai_client.h"
#include "auto_tagger.h"
#include "common/atomic_file.h"
#include "common/failures.h"
#include "job_log.h"
#include "media_files.h"
#include "tools/process_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("media_worker", message);
}

// Returns the transcript path only after checking that it names an existing regular file; a
// missing key and a missing file throw different failure types.
QString requireTranscript(const Json &params)
{
    const QString path = jsonString(params, "transcript_path");
    if (path.isEmpty())
        throw ArgumentFailure(QStringLiteral("Missing 'transcript_path'"));
    if (!QFileInfo(path).isFile())
        throw MissingFileFailure(QStringLiteral("Transcript not found"), path);
    return path;
}

QString readText(const QString &path)
{
    const auto bytes = readWholeFile(path);
    // An unreadable file throws a plain std::runtime_error rather than one of the job failure
    // types.
    if (!bytes)
        throw std::runtime_error(("Cannot read " + path).toStdString());
    return QString::fromUtf8(*bytes);
}

Json textList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &item : list)
        out.push_back(sstr(item));
    return out;
}

// The title of each draft: its first "# " heading in the first five lines, else its stem.
DraftTitles draftTitles(const QString &drafts)
{
    DraftTitles titles;
    // A missing drafts directory yields no titles, and so no backlinks.
    if (!QFileInfo(drafts).isDir())
        return titles;
    // Hidden and system files are included; only regular files ending in ".md" are kept, in
    // directory iteration order.
    QDirIterator entries(drafts, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!path.endsWith(QLatin1String(".md")) || !entries.fileInfo().isFile())
            continue;
        const QString stem = entries.fileInfo().completeBaseName();
        // The fallback title is the stem with underscores as spaces, e.g. "MY_IDEA.md" gives "MY
        // IDEA".
        QString title = QString(stem).replace(QLatin1Char('_'), QLatin1Char(' '));
        // An unreadable draft keeps the fallback title instead of failing the job.
        if (const auto content = readWholeFile(path)) {
            const QStringList lines = QString::fromUtf8(*content).split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size() && i < 5; ++i) {
                if (lines[i].startsWith(QLatin1String("# "))) {
                    title = lines[i].mid(2).trimmed();
                    break;
                }
            }
        }
        titles.emplace_back(stem, title);
    }
    return titles;
}

} // namespace

// Provider hosts come from the configuration, replacing the addresses built into AiHosts.
QCoro::Task<QString> JobQueue::_callAi(QString provider, Json ai, QString prompt)
{
    AiHosts hosts;
    hosts.anthropic = m_config->anthropicApiBase();
    hosts.openai = m_config->openaiApiBase();
    hosts.ollama = m_config->ollamaDefaultBase();
    co_return co_await callAiProvider(provider, ai, prompt, hosts);
}

QCoro::Task<Json> JobQueue::_procSummarize(QString idea, Json params)
{
    const QString transcriptPath = requireTranscript(params);
    const Json ai = m_config->aiSettings();
    QString provider = jsonString(ai, "provider");
    // An absent provider is treated as "none", which fails before the transcript is read or sent
    // anywhere.
    if (provider.isEmpty())
        provider = QStringLiteral("none");
    if (provider == QLatin1String("none"))
        throw StateFailure(QStringLiteral("No AI provider configured"));
    const QString summaryDir = QDir(_ideaMediaDir(idea)).filePath(QStringLiteral("summaries"));
    QString transcript = readText(transcriptPath);
    // The transcript is capped at 8000 characters: a 10000-character text sends its first 8000
    // plus a truncation marker.
    if (transcript.size() > 8000)
        transcript = transcript.left(8000) + QStringLiteral("\n\n[...truncated...]");
    const QString prompt =
        QStringLiteral("Summarize this transcript into 3-5 key points. Note any actionable ideas:\n\n") + transcript;

    log(QStringLiteral("Summarizing with provider=") + provider);
    // The queue can be destroyed while the request is in flight; the guard turns that into
    // ProcessCancelled before any member is touched.
    QPointer<JobQueue> self(this);
    const QString summary = co_await _callAi(provider, ai, prompt);
    if (!self)
        throw ProcessCancelled();

    ensureDir(summaryDir);
    // The file is named after the transcript: "talk.txt" gives "summaries/talk_summary.txt" under
    // the idea's media directory.
    const QString path = QDir(summaryDir).filePath(QFileInfo(transcriptPath).completeBaseName() + QStringLiteral("_summary.txt"));
    // The summary file is written before the draft is updated, so a failure while appending to the
    // draft still leaves the file in place.
    writeFileAtomic(path, summary.toUtf8());
    _appendToDraft(idea, QStringLiteral("AI Summary"), summary);
    log(QStringLiteral("Summary saved: ") + path);
    co_return Json{{"file", sstr(path)}};
}

Json JobQueue::_procAutoTag(const QString &idea, const Json &params)
{
    const QString transcriptPath = requireTranscript(params);
    const QString transcript = readText(transcriptPath);
    // A blank transcript returns empty lists without touching the draft or writing a tags file.
    if (transcript.trimmed().isEmpty()) {
        log(QStringLiteral("Empty transcript for \"%1\", skipping auto-tag").arg(idea));
        return Json{{"tags", Json::array()}, {"backlinks", Json::array()}};
    }
    const QString tagsDir = QDir(_ideaMediaDir(idea)).filePath(QStringLiteral("tags"));
    // Draft titles are gathered on each call, so newly added drafts can become backlinks.
    const AutoTags tags = analyseTranscript(transcript, draftTitles(_draftsDir()), idea);
    _appendToDraft(idea, QStringLiteral("Tags"), tagsSectionBody(tags));

    // Only the first ten links are stored and returned; the log line below still counts all of
    // them.
    const Json backlinks = textList(tags.links.mid(0, 10));
    const Json file{{"tags", textList(tags.tags)},
                    {"backlinks", backlinks},
                    {"keywords", textList(tags.keywords)},
                    {"categories", textList(tags.categories)}};
    ensureDir(tagsDir);
    const QString path = QDir(tagsDir).filePath(QStringLiteral("auto_tags.json"));
    writeFileAtomic(path, jsonBytes(file));
    log(QStringLiteral("Auto-tagged \"%1\": %2 tags, %3 backlinks").arg(idea).arg(tags.tags.size()).arg(tags.links.size()));
    return Json{{"tags", textList(tags.tags)}, {"backlinks", backlinks}, {"file", sstr(path)}};
}

} // namespace murvel
