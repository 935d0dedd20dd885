#pragma once
// Shared fixtures of the job tests: settings, fake tools, waiting for a job.
#include "common/json.h"
#include "jobs/job_config.h"
#include "jobs/job_queue.h"
#include "tools/json_compare.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace murvel::test {

struct TestJobConfig : JobConfig
{
    QString media = QStringLiteral("MEDIA");
    QString quality = QStringLiteral("best");
    bool extractAudio = true;
    bool transcribe = true;
    bool summarize = false;
    QString provider;
    QString model = QStringLiteral("base");

    QString mediaStoragePath() const override { return media; }
    QString ytdlpQuality() const override { return quality; }
    bool ytdlpExtractAudio() const override { return extractAudio; }
    bool autoTranscribe() const override { return transcribe; }
    bool autoSummarize() const override { return summarize; }
    QString aiProvider() const override { return provider; }
    QString whisperModel() const override { return model; }
};

// Writes an executable shell script `tools/<name>` under `programDir`, where the resolver looks
// first.
inline void writeFakeTool(const QString &programDir, const QString &name, const QByteArray &script)
{
    QDir().mkpath(programDir + QStringLiteral("/tools"));
    QFile file(programDir + QStringLiteral("/tools/") + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A fake ffmpeg body that writes one byte to its output file (the argument before the final "-y")
// and succeeds: a job counts as done only with a non-empty output.
inline const QByteArray kFfmpegWritesOutput = "n=$(($# - 1))\neval \"out=\\${$n}\"\nprintf x > \"$out\"\n";

inline QString jobStatus(const JobQueue &queue, qint64 id)
{
    const auto job = queue.getJob(id);
    return job ? jsonString(*job, "status") : QString();
}

inline bool isFinished(const JobQueue &queue, qint64 id)
{
    const QString status = jobStatus(queue, id);
    return status == QLatin1String("done") || status == QLatin1String("failed");
}

// Collects every event a queue sends.
struct EventLog
{
    Json events = Json::array();
    JobQueue::Listener listener()
    {
        return [this](const Json &event) { events.push_back(event); };
    }
    // "running:1", "done:1", ...
    QStringList summary() const
    {
        QStringList lines;
        for (const Json &event : events)
            lines << qstr(event["event"].get<std::string>()) + QLatin1Char(':')
                    + QString::number(event["job_id"].get<qint64>());
        return lines;
    }
};

// Runs jobs until none is queued or running.
inline bool drainQueue(JobQueue &queue)
{
    queue.startWorker();
    return QTest::qWaitFor(
        [&] {
            for (const Json &job : queue.getJobs()) {
                if (job["status"] == "queued" || job["status"] == "running")
                    return false;
            }
            return true;
        },
        120000);
}

// "type:status" of every job, oldest first.
inline QStringList jobTrail(const JobQueue &queue)
{
    QStringList trail;
    const Json jobs = queue.getJobs();
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        trail << qstr((*it)["type"].get<std::string>()) + QLatin1Char(':') + qstr((*it)["status"].get<std::string>());
    return trail;
}

inline Json jobResult(const JobQueue &queue, qint64 id)
{
    const Json job = *queue.getJob(id);
    return job["result"].is_string() ? Json::parse(job["result"].get<std::string>()) : Json();
}

inline QString jobError(const JobQueue &queue, qint64 id)
{
    return jsonString(*queue.getJob(id), "error");
}

} // namespace murvel::test

// Waits for a job to end, spinning the event loop.
#define WAIT_FOR_JOB(queue, id) QTRY_VERIFY_WITH_TIMEOUT(murvel::test::isFinished((queue), (id)), 60000)
