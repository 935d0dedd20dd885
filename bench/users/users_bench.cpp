// Figures for the users store and its routes:
//  - logins per second on one core (PBKDF2 at the production count), and through the HTTP route
//    with the worker pool;
//  - latency of GET /api/comments and GET /api/activity with 10,000 rows in each table.
// Everything talks to 127.0.0.1.
#include "http/http_server.h"
#include "users/password_hasher.h"
#include "users/users_routes.h"
#include "users/users_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace murvel;
using namespace murvel::users;

namespace {

// Outcome of one exchange: the HTTP status, the size of the reply body, and the milliseconds from
// just before sending until the body has been read.
struct Sample
{
    int status = 0;
    qint64 bytes = 0;
    double ms = 0;
};

// The request, method and body are taken by value, so the coroutine frame keeps its own copies
// while it is suspended.
QCoro::Task<Sample> send(QNetworkAccessManager *nam, QNetworkRequest request, QByteArray method,
                         QByteArray body)
{
    QElapsedTimer timer;
    timer.start();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply *reply = nam->sendCustomRequest(request, method, body);
    // Suspends until the reply has finished, so the read below sees the whole body.
    co_await reply;
    Sample sample;
    sample.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    sample.bytes = reply->readAll().size();
    sample.ms = timer.nsecsElapsed() / 1e6;
    // The caller owns a reply from sendCustomRequest, so it is released here once its figures are
    // taken.
    reply->deleteLater();
    co_return sample;
}

void printLatency(const char *label, QList<Sample> samples)
{
    // Sorts this copy by time, so the fastest sample comes first and the slowest last.
    std::sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) { return a.ms < b.ms; });
    // The index is q times (n - 1), truncated; with 30 samples the median is index 14 and p95 is
    // index 27 (0.95 × 29 = 27.55).
    const auto at = [&](double q) { return samples[qsizetype(q * double(samples.size() - 1))].ms; };
    // The status and byte count come from the fastest sample only.
    std::printf("%-44s status %d, %8lld bytes, median %8.2f ms, p95 %8.2f ms, max %8.2f ms\n", label,
                samples.first().status, static_cast<long long>(samples.first().bytes), at(0.5), at(0.95),
                samples.last().ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption iterationsOption("iterations", "PBKDF2 iterations", "n",
                                        QString::number(kDefaultPasswordIterations));
    QCommandLineOption rowsOption("rows", "comments and activity rows", "n", "10000");
    QCommandLineOption loginsOption("logins", "logins to time", "n", "20");
    QCommandLineOption requestsOption("requests", "requests per latency figure", "n", "30");
    parser.addOptions({iterationsOption, rowsOption, loginsOption, requestsOption});
    parser.process(app);
    const int iterations = parser.value(iterationsOption).toInt();
    const int rows = parser.value(rowsOption).toInt();
    const int logins = parser.value(loginsOption).toInt();
    const int requests = parser.value(requestsOption).toInt();

    // One core: the hash alone, on this thread.
    {
        // Hashes once, outside the timed loop, so only verifications are timed.
        const StoredPassword stored = hashPassword(QStringLiteral("bench password"), iterations);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < logins; ++i)
            verifyPassword(QStringLiteral("bench password"), stored, iterations);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("PBKDF2-HMAC-SHA256 x %d: %.1f ms per check, %.2f logins/s on one core\n", iterations,
                    seconds * 1000 / logins, logins / seconds);
    }

    QTemporaryDir dir;
    UsersOptions options;
    options.passwordIterations = iterations;
    // Both failure limits are set so high that the throttle never takes part in the timings.
    options.loginThrottle.maxFailures = 1 << 30;
    options.loginThrottle.maxFailuresPerUsername = 1 << 30;
    // The third argument is the same string as the password in loginBody, so the logins below
    // succeed.
    UsersService users(dir.filePath("users.db"), QStringLiteral("bench-admin"), options);
    users.open();
    http::Router router;
    addRoutes(router, buildUsersRoutes(users, sessionLookupFor(users)));
    http::HttpServer server(routerHandler(router));
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    QNetworkAccessManager nam;
    const QByteArray loginBody = R"({"username": "admin", "password": "bench-admin"})";
    // A Bearer header is added only when a token is given, so login requests go out without one.
    auto request = [&](const QString &path, const QByteArray &token = {}) {
        QNetworkRequest r{QUrl(base + path)};
        if (!token.isEmpty())
            r.setRawHeader("Authorization", "Bearer " + token);
        return r;
    };

    // Logins through the route: sequential, then as many at once as the pool has threads.
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < logins; ++i)
            QCoro::waitFor(send(&nam, request("/api/auth/login"), "POST", loginBody));
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("POST /api/auth/login one at a time: %.2f logins/s\n", logins / seconds);

        // This figure is only printed. The number of requests in flight is the logins count.
        const int parallel = QThreadPool::globalInstance()->maxThreadCount();
        std::vector<QCoro::Task<Sample>> batch;
        timer.restart();
        // Every request is created before the first wait, so the requests overlap instead of
        // running one after another.
        for (int i = 0; i < logins; ++i)
            batch.push_back(send(&nam, request("/api/auth/login"), "POST", loginBody));
        for (auto &task : batch)
            QCoro::waitFor(task);
        const double parallelSeconds = timer.nsecsElapsed() / 1e9;
        std::printf("POST /api/auth/login %d at once (%d pool threads): %.2f logins/s\n", logins, parallel,
                    logins / parallelSeconds);
    }

    const Sample first = QCoro::waitFor(send(&nam, request("/api/auth/login"), "POST", loginBody));
    Q_UNUSED(first);
    // value() throws if no admin row exists.
    const QString adminId = qstr(users.getUserByUsername("admin").value()["id"].get<std::string>());
    // The session token comes straight from the service, not from a login reply.
    const QByteArray token = users.createSession(adminId).toLatin1();

    // 10,000 comments on one draft (a quarter of them replies) and 10,000 activity entries.
    {
        QElapsedTimer timer;
        timer.start();
        QString lastTop;
        for (int i = 0; i < rows; ++i) {
            // Every fourth comment is a reply to the latest top-level comment: comments 0, 1 and 2
            // are top-level, and comment 3 replies to comment 2.
            const bool reply = i % 4 == 3;
            const Json c = users.addComment(QStringLiteral("comment %1").arg(i), "BENCH.md", "draft",
                                            reply ? std::optional<QString>(lastTop) : std::nullopt, adminId);
            if (!reply)
                lastTop = qstr(c["id"].get<std::string>());
        }
        // Entity ids cycle through D0 to D99, so with 10,000 rows each id, such as D7 queried
        // below, has 100 entries.
        for (int i = 0; i < rows; ++i)
            users.logActivity("update", adminId, QStringLiteral("draft"), QStringLiteral("D%1").arg(i % 100),
                              Json{{"n", i}});
        std::printf("filled %d comments and %d activity rows in %.1f s\n", rows, rows,
                    timer.nsecsElapsed() / 1e9);
    }

    // The requests run one at a time, and each waits for its reply before the next is sent.
    auto latency = [&](const char *label, const QString &path) {
        QList<Sample> samples;
        for (int i = 0; i < requests; ++i)
            samples.append(QCoro::waitFor(send(&nam, request(path, token), "GET", {})));
        printLatency(label, samples);
    };
    latency("GET /api/comments (all threads of 10,000)", "/api/comments?entity=draft&id=BENCH.md");
    latency("GET /api/activity (default 50)", "/api/activity");
    latency("GET /api/activity?limit=1000", "/api/activity?limit=1000");
    // With 10,000 rows, offset 9000 and limit 1000 reach the last thousand entries.
    latency("GET /api/activity?limit=1000&offset=9000", "/api/activity?limit=1000&offset=9000");
    latency("GET /api/activity?entity=draft&id=D7", "/api/activity?entity=draft&id=D7");
    latency("GET /api/activity?user=<admin>", "/api/activity?user=" + adminId);
    return 0;
}
