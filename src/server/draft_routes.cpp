// Drafts and clarification routes.
#include "murvel_server.h"

namespace murvel {

using http::Request;
using http::Response;

QCoro::Task<Response> MurvelServer::handleListDrafts(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleListPackages(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleClarification(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleClarified(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleDraftSave(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleDraftNew(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleDraftDelete(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleDraftArchive(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleDraftPromote(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleDraftScore(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleClarificationSave(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleClarificationAdd(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleClarificationToDraft(Request &request)
{
    return handleNotImplemented(request);
}

QCoro::Task<Response> MurvelServer::handleImport(Request &request)
{
    return handleNotImplemented(request);
}

} // namespace murvel
