// Media listing, upload, ingest, deletion and serving.
#include "murvel_server.h"

namespace murvel {

using http::Request;
using http::Response;

QCoro::Task<Response> MurvelServer::handleMediaList(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleMediaFile(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleMediaIngest(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleMediaUpload(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleMediaDelete(Request &request)
{
    return handleNotImplemented(request);
}

} // namespace murvel
