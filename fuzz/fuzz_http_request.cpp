// Raw bytes into the HTTP layer over a loopback connection: request lines, headers, chunked and
// pipelined bodies, early closes. The handler reads the body under a small limit, as routes do.
#include "http/http_server.h"
#include "support/fuzz_app.h"
#include "support/loopback_exchange.h"

#include <cstdint>
#include <memory>

using namespace murvel;

namespace {

QCoro::Task<http::Response> echoLength(http::Request &request)
{
    const QByteArray body = co_await request.readBody(64 * 1024);
    co_return http::Response::text(200, QByteArray::number(body.size()));
}

http::HttpServer &server()
{
    static std::unique_ptr<http::HttpServer> instance = [] {
        fuzz::ensureApp();
        http::ServerLimits limits;
        limits.maxHeaderBytes = 4096;
        limits.headerTimeoutMs = 100;
        limits.idleTimeoutMs = 100;
        limits.closeLingerMs = 0;
        limits.maxBufferedBody = 8 * 1024;
        auto made = std::make_unique<http::HttpServer>(&echoLength, limits);
        if (!made->listen(QHostAddress::LocalHost, 0))
            abort();
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    http::HttpServer &http = server();
    fuzz::exchangeOverLoopback(http.serverPort(), QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
