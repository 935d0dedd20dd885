// JSON bodies of the draft, clarification, import and media POST routes on a running server.
// The first byte picks the route; the rest is the body. Every reply must be a well-formed
// status (a body of the wrong shape is a 400 or the generic 500), and the server must go on.
#include "common/atomic_file.h"
#include "server/app_config.h"
#include "server/murvel_server.h"
#include "support/fuzz_app.h"
#include "support/loopback_exchange.h"
#include "tools/tool_resolver.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QHostAddress>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

using namespace murvel;

namespace {

constexpr std::array kRoutes = {
    "/api/drafts/save",        "/api/drafts/new",          "/api/drafts/delete",
    "/api/drafts/archive",     "/api/drafts/promote",      "/api/drafts/score",
    "/api/clarification/save", "/api/clarification/add",   "/api/clarification/to-draft",
    "/api/import",             "/api/media/ingest",        "/api/media/delete",
};

struct Running
{
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<ToolResolver> tools;
    std::unique_ptr<MurvelServer> server;
};

QCoro::Task<bool> startServer(MurvelServer *server)
{
    try {
        co_await server->start();
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

Running &running()
{
    static Running instance = [] {
        fuzz::ensureApp();
        const QString dir = fuzz::scratchDir();
        Running made;
        Json document = AppConfig::defaults();
        document["server"]["port"] = 0;
        document["server"]["bind"] = "127.0.0.1";
        writeFileAtomic(QDir(dir).filePath(QStringLiteral("murvelbox_config.json")), jsonBytes(document, 2));
        made.config = std::make_unique<AppConfig>(dir);
        made.config->load();
        fuzz::installFailingTools(dir);
        made.tools = std::make_unique<ToolResolver>(dir, dir);
        MurvelServer::Options options;
        options.mdnsEnabled = false;
        options.discovery.dnsSdProgram = QStringLiteral("murvelbox-fuzz-no-dns-sd");
        options.discovery.addressSource = [] { return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)}; };
        options.localIpOverride = [] { return QStringLiteral("127.0.0.1"); };
        made.server = std::make_unique<MurvelServer>(*made.config, *made.tools, dir, dir, options);
        if (!QCoro::waitFor(startServer(made.server.get())))
            abort();
        return made;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Running &r = running();
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray request = QByteArray("POST ") + kRoutes[data[0] % kRoutes.size()] +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Content-Type: application/json\r\nAuthorization: Bearer " +
                               r.config->authToken().toUtf8() + "\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray reply = fuzz::exchangeOverLoopback(r.server->listeningPort(), request, 5000,
                                                           fuzz::SendingSide::KeepOpen);
    // The generic 500 is allowed for wrong JSON shapes; a dropped connection is not, and a 401
    // would mean the run tests nothing.
    const bool answered = reply.startsWith("HTTP/1.1 2") || reply.startsWith("HTTP/1.1 4") || reply.startsWith("HTTP/1.1 500");
    if (!answered || reply.startsWith("HTTP/1.1 401")) {
        fprintf(stderr, "unexpected reply (%lld bytes): %s\n", static_cast<long long>(reply.size()),
                reply.left(300).constData());
        abort();
    }
    return 0;
}
