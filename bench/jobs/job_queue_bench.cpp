// Job queue overhead, measured end to end on 127.0.0.1:
//  1. N trivial jobs through enqueue, the worker (tick shortened) and event-stream delivery to one
//     client: wall time and time per job.
//  2. Fan-out: C event-stream clients in a child process; each job's "enqueued" event carries its
//     enqueue time (steady clock) in the idea name, and the clients report the delay to receipt
//     (p50, p99).
// Usage: job_queue_bench [--jobs N] [--clients C] [--events E] [--tick-ms T]
//        job_queue_bench --clients-only PORT C E   (the child)
#include "common/console.h"
#include "http/http_server.h"
#include "jobs/job_config.h"
#include "jobs/job_queue.h"
#include "tools/tool_resolver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace murvel;

namespace {

// The parent stamps this value into each job name and the child subtracts it from its own reading,
// so both processes read the same steady clock.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns fixed settings, with transcription and summaries turned off.
struct BenchConfig : JobConfig
{
    QString mediaStoragePath() const override { return QStringLiteral("MEDIA"); }
    QString ytdlpQuality() const override { return QStringLiteral("best"); }
    bool ytdlpExtractAudio() const override { return false; }
    bool autoTranscribe() const override { return false; }
    bool autoSummarize() const override { return false; }
    QString aiProvider() const override { return {}; }
    QString whisperModel() const override { return QStringLiteral("base"); }
};

// One event-stream client: counts frames and hands each event line to `onEvent`.
class StreamClient : public QObject
{
public:
    StreamClient(quint16 port, std::function<void(const QByteArray &)> onEvent)
        : m_onEvent(std::move(onEvent))
    {
        // The request is written only once the socket reports connected; the response is then read
        // as one endless stream.
        connect(&m_socket, &QTcpSocket::connected, this, [this] {
            m_socket.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        // Bytes can arrive split anywhere, so they pile up in m_buffer and are cut at each blank
        // line ("\n\n"). With "data: {..}\n\ndata: {" buffered, the first frame is handed on and
        // "data: {" waits for the rest.
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_buffer += m_socket.readAll();
            qsizetype end;
            while ((end = m_buffer.indexOf("\n\n")) >= 0) {
                const QByteArray frame = m_buffer.left(end);
                m_buffer.remove(0, end + 2);
                const qsizetype data = frame.indexOf("data: ");
                // A frame without "data: " is dropped and not counted. Otherwise the text after
                // those 6 characters is passed on.
                if (data >= 0) {
                    ++m_events;
                    m_onEvent(frame.mid(data + 6));
                }
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    int events() const { return m_events; }
    bool streaming() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_events = 0;
    std::function<void(const QByteArray &)> m_onEvent;
};

// The event-stream route of the server, on our own HTTP layer.
std::unique_ptr<http::HttpServer> eventServer(JobQueue &queue)
{
    // Each request gets its own stream and queue listener. The QPointer lets a listener that
    // outlives its stream skip sending.
    auto handler = [&queue](http::Request &) -> QCoro::Task<http::Response> {
        auto stream = std::make_shared<http::EventStream>();
        QPointer<http::EventStream> target(stream.get());
        const int id = queue.addListener([target](const Json &event) {
            if (target)
                target->send("data: " + jsonBytes(event) + "\n\n");
        });
        // Removing the listener on cancel keeps listenerCount equal to the open streams, which
        // main waits on.
        QObject::connect(stream.get(), &http::EventStream::cancelled, &queue, [&queue, id] { queue.removeListener(id); });
        http::Response reply;
        reply.headers.set("Content-Type", "text/event-stream");
        reply.stream = stream;
        // The clients scan raw bytes for "\n\n" and "data: ", so the body must not be compressed.
        reply.allowCompression = false;
        co_return reply;
    };
    auto server = std::make_unique<http::HttpServer>(handler);
    // Port 0 lets the system pick a free port; callers read it back with serverPort.
    if (!server->listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen");
    return server;
}

// Handles events for at most 10 ms per pass, then checks again. It returns false on timeout, and
// several callers carry on regardless.
bool spin(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is floor(p·n), capped at n−1. With n = 50,000, p = 0.99 picks index 49,500, and p
    // = 1.0 picks the largest value.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

int runClients(quint16 port, int clients, int events)
{
    std::vector<double> latenciesMs;
    std::vector<std::unique_ptr<StreamClient>> list;
    for (int i = 0; i < clients; ++i)
        list.push_back(std::make_unique<StreamClient>(port, [&latenciesMs](const QByteArray &json) {
            const auto event = parseJson(json);
            // Only "enqueued" events give a sample; the other events of each job are skipped.
            if (!event || (*event)["event"] != "enqueued")
                return;
            // mid(6) strips the "bench-" prefix that main puts before the stamp, leaving the
            // nanoseconds to subtract.
            const qint64 sent = QString::fromStdString((*event)["idea"].get<std::string>()).mid(6).toLongLong();
            latenciesMs.push_back(double(steadyNs() - sent) / 1e6);
        }));
    spin([&] { return std::all_of(list.begin(), list.end(), [](auto &c) { return c->streaming(); }); }, 30000);
    // "ready" tells the parent that every socket is connected. The parent still waits for the
    // server to count the listeners before it sends anything.
    std::printf("ready\n");
    std::fflush(stdout);
    // It waits for clients × events samples (500 × 100 = 50,000 by default). On timeout it prints
    // whatever it has.
    spin([&] { return latenciesMs.size() >= size_t(clients) * size_t(events); }, 120000);
    std::printf("samples %zu p50_ms %.3f p99_ms %.3f max_ms %.3f\n", latenciesMs.size(), percentile(latenciesMs, 0.50),
                percentile(latenciesMs, 0.99), percentile(latenciesMs, 1.0));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The value after the flag, or the fallback when the flag is missing or last; text that is not
    // a number gives 0.
    auto option = [&args](const char *name, int fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
    };
    // The child mode is chosen first and returns before any of the parent's setup.
    if (args.value(1) == QLatin1String("--clients-only"))
        return runClients(quint16(args.value(2).toInt()), args.value(3).toInt(), args.value(4).toInt());

    // The queue's log lines are not what is measured.
    setConsoleSink([](const QString &) {});
    const int jobs = option("--jobs", 1000);
    const int clients = option("--clients", 500);
    const int events = option("--events", 100);
    const int tickMs = option("--tick-ms", 1);

    QTemporaryDir dir;
    ToolResolver resolver(dir.path(), dir.path());
    JobQueueOptions options;
    options.tickIntervalMs = tickMs;
    JobQueue queue(std::make_unique<BenchConfig>(), dir.path(), dir.filePath(QStringLiteral("jobs.db")), resolver,
                   options);
    auto server = eventServer(queue);
    const quint16 port = server->serverPort();

    // 1. Throughput of trivial jobs (an unknown type: the worker's whole path, no child process).
    int finished = 0;
    // A "noop" job has no handler and ends in a "failed" event, so counting those counts finished
    // jobs. The match is on the exact bytes "\"event\":\"failed\"".
    StreamClient one(port, [&finished](const QByteArray &json) {
        if (json.contains("\"event\":\"failed\""))
            ++finished;
    });
    // Without this wait, events sent before the listener is registered would be lost and the count
    // would never be reached.
    spin([&] { return queue.listenerCount() == 1; }, 10000);
    QElapsedTimer timer;
    timer.start();
    // The worker is not running yet, so enqueueMs holds enqueueing alone.
    for (int i = 0; i < jobs; ++i)
        queue.enqueue(QStringLiteral("noop"), QStringLiteral("bench"), Json::object());
    const double enqueueMs = double(timer.nsecsElapsed()) / 1e6;
    queue.startWorker();
    if (!spin([&] { return finished >= jobs; }, 600000))
        qFatal("jobs did not finish");
    // The timer was not restarted, so this total includes the enqueue time measured above.
    const double totalMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("throughput: %d jobs, tick %d ms: enqueue %.1f ms (%.3f ms/job), enqueue+run+delivery %.1f ms "
                "(%.3f ms/job, of which at least %d ms is the tick)\n",
                jobs, tickMs, enqueueMs, enqueueMs / jobs, totalMs, totalMs / jobs, tickMs);
    queue.stopWorker();

    // 2. Fan-out latency to many open streams, clients in their own process.
    JobQueue fanout(std::make_unique<BenchConfig>(), dir.path(), dir.filePath(QStringLiteral("fanout.db")), resolver,
                    options);
    auto fanoutServer = eventServer(fanout);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--clients-only"), QString::number(fanoutServer->serverPort()),
                 QString::number(clients), QString::number(events)});
    QByteArray output;
    // Output is gathered across passes, because "ready" may arrive split over several reads.
    spin([&] { return (output += child.readAllStandardOutput()).contains("ready\n"); }, 60000);
    spin([&] { return fanout.listenerCount() == clients; }, 60000);
    int sent = 0;
    QTimer pacer;
    pacer.setInterval(20); // one event at a time, so each delay is the fan-out of one event
    // With the defaults, 100 events at 20 ms take about 2 s. After the last one the timer keeps
    // firing but enqueues nothing.
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        if (sent++ < events)
            fanout.enqueue(QStringLiteral("noop"), QStringLiteral("bench-") + QString::number(steadyNs()), Json::object());
    });
    pacer.start();
    spin([&] { return (output += child.readAllStandardOutput()).contains("samples"); }, 180000);
    child.waitForFinished(10000);
    // Keeps the child's report line from "samples" to the end, without the trailing newline.
    const QByteArray line = output.mid(output.indexOf("samples")).trimmed();
    std::printf("fan-out: %d clients, %d events: %s\n", clients, events, line.constData());
    return 0;
}
