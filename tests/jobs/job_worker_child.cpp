// A process that runs a job queue until it is killed: the restart test kills it mid-job.
// Usage: job_worker_child <data dir> <database> <program dir> <source file>
#include "jobs/job_config.h"
#include "jobs/job_queue.h"
#include "job_test_support.h"
#include "tools/tool_resolver.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    murvel::ToolResolver resolver(args[3], args[3]);
    murvel::JobQueueOptions options;
    options.tickIntervalMs = 10;
    murvel::JobQueue queue(std::make_unique<murvel::test::TestJobConfig>(), args[1], args[2], resolver, options);
    QObject::connect(&queue, &murvel::JobQueue::jobChanged, [](qint64 id, const QString &event) {
        std::printf("%s %lld\n", event.toUtf8().constData(), static_cast<long long>(id));
        std::fflush(stdout);
    });
    queue.enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), murvel::Json{{"source", args[4].toStdString()}});
    queue.startWorker();
    return app.exec();
}
