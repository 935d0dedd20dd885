/*
 * Turns the speech-to-text HTTP requests into service calls and JSON replies. Every route first
 * answers 503 when the service pointer is null. The two POST routes share readModelRequest, which
 * reads the body's "model" member and then checks, through a QPointer, that the service still
 * exists after the body arrived. The download route reports to an optional progress board, guarded
 * the same way, and turns any std::exception from the download into a 500 carrying its text.
 */
#include "stt_routes.h"

#include "stt_service.h"
#include "tools/download_progress.h"

#include <QPointer>

#include <optional>
#include <stdexcept>

namespace murvel {
namespace {

http::Response unavailable()
{
    return http::Response::error(503, QStringLiteral("STT service not available"));
}

// The "model" member of a JSON object body; another body or member type is refused (400).
QCoro::Task<std::optional<QString>> modelNameFromBody(http::Request &request)
{
    const QByteArray body = co_await request.readBody();
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        throw BadRequest(QStringLiteral("The request body must be a JSON object"));
    const auto model = parsed->find("model");
    if (model == parsed->end() || model->is_null())
        co_return std::nullopt;
    co_return jsonString(*parsed, "model");
}

// The model named by a POST body, or the reply that ends the request early.
struct ModelRequest
{
    std::optional<http::Response> early;
    QString model;
};

// Returns either an early reply or a model name. Callers dereference `service` only when `early`
// is empty, because both the null-service case and the service-destroyed case end here.
QCoro::Task<ModelRequest> readModelRequest(SttService *service, http::Request &request)
{
    if (!service)
        co_return ModelRequest{unavailable(), {}};
    // The raw pointer cannot show whether the object was destroyed while the body was awaited, so
    // a QPointer is taken before the suspension and tested after it.
    const QPointer<SttService> guard(service);
    const std::optional<QString> model = co_await modelNameFromBody(request);
    if (!model)
        co_return ModelRequest{http::Response::error(400, QStringLiteral("Missing model name")), {}};
    if (!guard) // the server stopped while the body arrived
        co_return ModelRequest{unavailable(), {}};
    co_return ModelRequest{std::nullopt, *model};
}

} // namespace

QCoro::Task<http::Response> sttStatusReply(SttService *service)
{
    if (!service)
        co_return unavailable();
    co_return http::Response::json(service->getStatus());
}

QCoro::Task<http::Response> sttModelsReply(SttService *service)
{
    if (!service)
        co_return unavailable();
    co_return http::Response::json(service->listModels());
}

QCoro::Task<http::Response> sttModelDownloadReply(SttService *service, http::Request &request,
                                                  DownloadProgress *downloads)
{
    const ModelRequest asked = co_await readModelRequest(service, request);
    if (asked.early)
        co_return *asked.early;
    const QString kind = QStringLiteral("model");
    // The progress lambda and the finish calls run after suspensions, so each checks that the
    // board still exists. A null `downloads` simply makes every report a no-op.
    const QPointer<DownloadProgress> board(downloads);
    const QString name = asked.model;
    // The running download keeps its progress; this request leaves it alone.
    if (service->isDownloading(name))
        co_return http::Response::error(409, QStringLiteral("Already downloading"));
    ModelProgressFn progress = [board, kind, name](double fraction, const QString &text) {
        if (board)
            board->update(kind, name, fraction, text);
    };
    if (board)
        board->begin(kind, name);
    // The error text is carried out of the catch so that finishing the board and building the 500
    // happen in one place after it.
    QString failure;
    try {
        const QString path = co_await service->downloadModel(asked.model, progress);
        if (board)
            board->finish(kind, name, true, QStringLiteral("Download complete"));
        const Json reply{{"model", sstr(asked.model)}, {"path", sstr(path)}, {"downloaded", true}};
        co_return http::Response::json(reply);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (board)
        board->finish(kind, name, false, failure);
    co_return http::Response::error(500, failure);
}

QCoro::Task<http::Response> sttModelDeleteReply(SttService *service, http::Request &request)
{
    const ModelRequest asked = co_await readModelRequest(service, request);
    if (asked.early)
        co_return *asked.early;
    // Names outside the catalog get 404 without touching the disk. A known model answers 200 with
    // "deleted" set to whatever deleteModel returns, so a known model that was never downloaded
    // still gets a 200.
    if (!service->isKnownModel(asked.model))
        co_return http::Response::error(404, QStringLiteral("Unknown model: ") + asked.model);
    const Json reply{{"model", sstr(asked.model)}, {"deleted", service->deleteModel(asked.model)}};
    co_return http::Response::json(reply);
}

} // namespace murvel
