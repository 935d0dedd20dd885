// The trash and the archive: listing what was moved there, and putting one draft back.
#include "idea_files.h"
#include "murvel_server.h"
#include "name_checks.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace murvel {

using http::Request;
using http::Response;

namespace {

// Records of the moved drafts, the media fields included (the idea's media stayed where it was).
Response listRemoved(const QString &dir, const QString &mediaDir)
{
    return MurvelServer::_jsonResponse(getAllPackages(dir, mediaDir));
}

// Moves `folder/filename` back into DRAFTS under the same name. A live draft of that name is never
// replaced: the user renames or removes it first, so neither text is lost.
QCoro::Task<Response> restoreRoute(Request &request, MurvelServer *server, QString folder)
{
    const Json body = co_await MurvelServer::_parseJson(request);
    const QString filename = jsonString(body, "filename");
    if (filename.isEmpty())
        co_return MurvelServer::_error(400, QStringLiteral("Missing filename"));
    const auto source = plainFileIn(folder, filename);
    const auto target = plainFileIn(server->draftsDir(), filename);
    if (!source || !target)
        co_return MurvelServer::_error(400, QStringLiteral("Invalid filename"));
    if (!QFileInfo(*source).isFile())
        co_return MurvelServer::_error(404, QStringLiteral("Draft not found"));
    const Response nameTaken =
        MurvelServer::_error(409, QStringLiteral("A draft named ") + filename + QStringLiteral(" already exists"));
    if (pathTaken(*target))
        co_return nameTaken;
    // QFile::rename never replaces an existing file, so a draft made meanwhile survives as well.
    QFile file(*source);
    if (!file.rename(*target)) {
        if (pathTaken(*target))
            co_return nameTaken;
        throw std::runtime_error(("Cannot move " + *source + ": " + file.errorString()).toStdString());
    }
    // Peers see the draft come back as a new one built on the text they removed.
    server->noteDraftChange(QStringLiteral("create"), filename, QString());
    co_return MurvelServer::_jsonResponse(Json{{"status", "restored"}, {"filename", sstr(filename)}});
}

} // namespace

QCoro::Task<Response> MurvelServer::handleListTrash(Request &)
{
    co_return listRemoved(m_trashDir, m_mediaDir);
}

QCoro::Task<Response> MurvelServer::handleListArchive(Request &)
{
    co_return listRemoved(m_archiveDir, m_mediaDir);
}

QCoro::Task<Response> MurvelServer::handleRestoreFromTrash(Request &request)
{
    return restoreRoute(request, this, m_trashDir);
}

QCoro::Task<Response> MurvelServer::handleRestoreFromArchive(Request &request)
{
    return restoreRoute(request, this, m_archiveDir);
}

} // namespace murvel
