// Drafts and clarification routes.
#include "common/atomic_file.h"
#include "common/secrets.h"
#include "draft_listing_cache.h"
#include "http/compression.h"
#include "idea_files.h"
#include "library_watcher.h"
#include "murvel_server.h"
#include "name_checks.h"
#include "scorecard.h"
#include "sync/versions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace murvel {

using http::Request;
using http::Response;

namespace {

// Text members: missing or null read as empty; another JSON type is refused with 400 (jsonString).
bool hasValue(const Json &body, const char *key)
{
    // A member given as JSON null counts as absent here, so {"filename": null} is answered as
    // missing rather than being read as an empty name.
    const auto it = body.find(key);
    return it != body.end() && !it->is_null();
}

// The same 400 reply for every name plainFileIn rejects, so all routes refuse a bad name with
// identical text.
Response invalidFilename()
{
    return MurvelServer::_error(400, QStringLiteral("Invalid filename"));
}

// The draft a delete, archive, promote or score request names, or the reply refusing it.
struct DraftTarget
{
    QString filename;
    QString path;
    std::optional<Response> refusal;
};

// Checks run in order: an empty or absent name gives 400 "Missing filename", a name plainFileIn
// rejects gives 400, and a path that is not a regular file (absent, or a folder) gives 404. `path`
// is set only when no refusal is set, so callers must test `refusal` first.
DraftTarget existingDraft(const QString &draftsDir, const Json &body)
{
    DraftTarget target;
    target.filename = jsonString(body, "filename");
    if (target.filename.isEmpty()) {
        target.refusal = MurvelServer::_error(400, QStringLiteral("Missing filename"));
        return target;
    }
    const auto path = plainFileIn(draftsDir, target.filename);
    if (!path)
        target.refusal = invalidFilename();
    else if (!QFileInfo(*path).isFile())
        target.refusal = MurvelServer::_error(404, QStringLiteral("Draft not found"));
    else
        target.path = *path;
    return target;
}

// Moves a draft into the trash or the archive under a name free there. A failed move leaves the
// draft where it was.
void moveDraft(const QString &path, const QString &targetDir, const QString &filename)
{
    // freeMoveName supplies a name not yet used in the target folder, so a draft trashed earlier
    // under the same name stays where it is.
    const QString target = QDir(targetDir).filePath(freeMoveName(targetDir, filename));
    QFile file(path);
    // The error text QFile reports is carried into the exception message.
    if (!file.rename(target))
        throw std::runtime_error(("Cannot move " + path + ": " + file.errorString()).toStdString());
}

// Unlike readUtf8Text's empty result, an unreadable or non-UTF-8 draft becomes an exception here,
// so promotion stops before it writes anything.
QString readDraftText(const QString &path)
{
    auto text = readUtf8Text(path);
    if (!text)
        throw std::runtime_error(("Cannot read " + path).toStdString());
    return *text;
}

// For example status("saved", "filename", "A.md") gives {"status":"saved","filename":"A.md"}, and
// status("added") gives only the status member.
Json status(const char *value, const char *key = nullptr, const QString &text = {})
{
    Json reply = Json{{"status", value}};
    if (key)
        reply[key] = sstr(text);
    return reply;
}

// The record of one file named in the route, media fields included.
Response oneRecord(const Request &request, const QString &dir, const QString &mediaDir)
{
    // The name is percent-decoded before plainFileIn checks it, so the check sees the name exactly
    // as it is used on disk.
    const auto path = plainFileIn(dir, percentDecoded(request.params.value(QStringLiteral("filename"))));
    if (!path)
        return invalidFilename();
    // Only regular files are parsed, and parseDraft also yields nothing for a file that is not
    // UTF-8, so a missing file and an undecodable one both answer 404.
    const auto record = QFileInfo(*path).isFile() ? parseDraft(*path, mediaDir) : std::nullopt;
    if (!record)
        return MurvelServer::_error(404, QStringLiteral("Draft not found"));
    return MurvelServer::_jsonResponse(*record);
}

// Trash and archive: the same checks, a move into another folder.
QCoro::Task<Response> moveDraftRoute(Request &request, MurvelServer *server, QString targetDir, const char *done,
                                     const char *syncAction)
{
    const Json body = co_await MurvelServer::_parseJson(request);
    const DraftTarget draft = existingDraft(server->draftsDir(), body);
    if (draft.refusal)
        co_return *draft.refusal;
    // The version is read before the move because afterwards the file is no longer in the drafts
    // folder.
    const QString base = server->draftVersion(draft.filename);
    moveDraft(draft.path, targetDir, draft.filename);
    // Reached only when the move succeeded, since moveDraft throws otherwise, so no change is
    // recorded for a draft that stayed put.
    server->noteDraftChange(QLatin1String(syncAction), draft.filename, base);
    co_return MurvelServer::_jsonResponse(status(done, "filename", draft.filename));
}

} // namespace

// One watcher over the whole library: the drafts listing and the statistics read it, and other
// services may subscribe to its change notice.
void MurvelServer::watchLibrary()
{
    // draftListing hands the cache whatever watcher exists when the cache is first built, so this
    // must run before the first listing request if the cache is to use the watcher.
    m_libraryWatcher = std::make_shared<LibraryWatcher>();
    m_libraryWatcher->watchFolder(m_draftsDir);
    m_libraryWatcher->watchFolder(m_packagesDir);
    m_libraryWatcher->watchFolder(m_mediaDir);
    // The clarification files are watched by name within their parent folders, not as whole
    // folders.
    m_libraryWatcher->watchFilesIn(QFileInfo(m_needClarificationFile).absolutePath(),
                                   {QFileInfo(m_needClarificationFile).fileName()});
    m_libraryWatcher->watchFilesIn(QFileInfo(m_clarifiedFile).absolutePath(), {QFileInfo(m_clarifiedFile).fileName()});
}

DraftListingCache &MurvelServer::draftListing()
{
    // Built on first use and kept from then on, with a two-second margin for modification times
    // that are too recent to trust.
    if (!m_draftListing)
        m_draftListing = std::make_shared<DraftListingCache>(m_draftsDir, m_mediaDir, std::chrono::seconds(2),
                                                             m_libraryWatcher.get());
    return *m_draftListing;
}

// GET /api/drafts[?fields=a,b]: the ready bytes, and their ready gzip form for clients that take it.
QCoro::Task<Response> MurvelServer::handleListDrafts(Request &request)
{
    // Starting from a JSON reply sets the JSON headers; only the body and status are replaced
    // below.
    Response reply = _jsonResponse(Json::array());
    DraftListingCache &listing = draftListing();
    if (request.hasQueryValue(QStringLiteral("fields"))) {
        // Empty pieces are skipped: "title,,status" asks for title and status, while "fields=" or
        // "fields=,," leaves nothing and falls back to the full listing.
        const QStringList fields = request.queryValue(QStringLiteral("fields")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        try {
            // An unknown member name throws std::invalid_argument, which becomes a 400 carrying
            // its message. Replies with selected fields carry no ETag.
            reply.body = fields.isEmpty() ? listing.draftsJson() : listing.draftsJson(fields);
        } catch (const std::invalid_argument &e) {
            co_return _error(400, QString::fromUtf8(e.what()));
        }
        co_return reply;
    }
    // A phone re-reading an unchanged listing of thousands of drafts gets no body. Each encoding
    // has its own tag.
    const bool gzip = http::acceptsGzip(request.headers.value("Accept-Encoding"));
    QByteArray tag = listing.draftsTag();
    if (gzip)
        tag.insert(tag.size() - 1, "-gzip");
    reply.headers.set("ETag", tag);
    reply.headers.set("Vary", "Accept-Encoding");
    // An exact byte comparison: a header listing several tags, or the weak form, does not match
    // and gets the full body.
    if (request.headers.value("If-None-Match") == tag) {
        reply.status = 304;
        reply.body.clear();
        co_return reply;
    }
    // The ready gzip form goes out as it is, so the reply layer does not compress it again.
    if (gzip) {
        // These bytes are already compressed, and Content-Encoding tells the client to inflate
        // them.
        reply.body = listing.draftsGzip();
        reply.headers.set("Content-Encoding", "gzip");
    } else {
        reply.body = listing.draftsJson();
    }
    co_return reply;
}

QCoro::Task<Response> MurvelServer::handleListPackages(Request &)
{
    // Packages are not cached: every request reads and parses every package file.
    co_return _jsonResponse(getAllPackages(m_packagesDir, m_mediaDir));
}

QCoro::Task<Response> MurvelServer::handleOneDraft(Request &request)
{
    co_return oneRecord(request, m_draftsDir, m_mediaDir);
}

QCoro::Task<Response> MurvelServer::handleOnePackage(Request &request)
{
    co_return oneRecord(request, m_packagesDir, m_mediaDir);
}

QCoro::Task<Response> MurvelServer::handleClarification(Request &)
{
    Json items = Json::array();
    for (const QString &item : getClarificationItems(m_needClarificationFile))
        items.push_back(sstr(item));
    co_return _jsonResponse(items);
}

QCoro::Task<Response> MurvelServer::handleClarified(Request &)
{
    // A missing or unreadable clarified file answers with empty content, not with an error.
    const auto bytes = readWholeFile(m_clarifiedFile);
    co_return _jsonResponse(Json{{"content", sstr(bytes ? QString::fromUtf8(*bytes) : QString())}});
}

QCoro::Task<Response> MurvelServer::handleDraftSave(Request &request)
{
    const Json body = co_await _parseJson(request);
    // Both members must be present and non-null, but an empty string passes, so a draft can be
    // saved empty.
    if (!hasValue(body, "filename") || !hasValue(body, "content"))
        co_return _error(400, QStringLiteral("Missing filename or content"));
    const QString filename = jsonString(body, "filename");
    const QString content = jsonString(body, "content");
    const auto path = plainFileIn(m_draftsDir, filename);
    if (!path)
        co_return invalidFilename();
    // An editor opened on an older version (another tab, another device, a job appending its
    // section) must not silently overwrite the newer file: it names the version it started from.
    const QString base = draftVersion(filename);
    // The conflict check runs only when the client sends base_hash; the 409 reply carries the
    // current record so the client can merge.
    if (hasValue(body, "base_hash") && jsonString(body, "base_hash") != sync::fileVersion(*path)) {
        const auto current = QFileInfo(*path).isFile() ? parseDraft(*path, m_mediaDir) : std::nullopt;
        // "current" is null when the file is gone (trashed or moved by another client).
        co_return _jsonResponse(Json{{"error", "Draft changed since it was opened"}, {"current", current ? *current : Json()}},
                                409);
    }
    // writeFileAtomic replaces the file whole, so a reader never sees half of the new content.
    writeFileAtomic(*path, content.toUtf8());
    noteDraftChange(base.isEmpty() ? QStringLiteral("create") : QStringLiteral("update"), filename, base);
    Json reply = status("saved", "filename", filename);
    // The same SHA-256 over the written bytes that readDraftRecord stores as content_hash, so the
    // reply matches what a later listing shows for this file.
    reply["content_hash"] = sstr(sha256Hex(content.toUtf8()));
    co_return _jsonResponse(reply);
}

QCoro::Task<Response> MurvelServer::handleDraftNew(Request &request)
{
    const Json body = co_await _parseJson(request);
    // Both are trimmed; only the title is required, and empty tags leave the template's Tags line
    // as it is.
    const QString title = jsonString(body, "title").trimmed();
    const QString tags = jsonString(body, "tags").trimmed();
    if (title.isEmpty())
        co_return _error(400, QStringLiteral("Missing title"));
    // The reply names the file actually created, which may carry a numeric suffix when the plain
    // name was taken.
    co_return _jsonResponse(status("created", "filename", _createDraftFromTemplate(title, tags)));
}

QCoro::Task<Response> MurvelServer::handleDraftDelete(Request &request)
{
    // Delete and archive share moveDraftRoute and differ only in the target folder, the status
    // word in the reply and the sync action recorded.
    return moveDraftRoute(request, this, m_trashDir, "trashed", "delete");
}

QCoro::Task<Response> MurvelServer::handleDraftArchive(Request &request)
{
    return moveDraftRoute(request, this, m_archiveDir, "archived", "archive");
}

QCoro::Task<Response> MurvelServer::handleDraftPromote(Request &request)
{
    const Json body = co_await _parseJson(request);
    const DraftTarget draft = existingDraft(m_draftsDir, body);
    if (draft.refusal)
        co_return *draft.refusal;
    // The package name is the draft name with a PKG_ prefix, checked through plainFileIn like any
    // client-given name.
    const QString package = QStringLiteral("PKG_") + draft.filename;
    const auto packagePath = plainFileIn(m_packagesDir, package);
    if (!packagePath)
        co_return invalidFilename();
    // The approved text is written to the new package and back over the draft, so both hold the
    // same bytes; the version is read before either write.
    const QByteArray approved = approvedText(readDraftText(draft.path)).toUtf8();
    const QString base = draftVersion(draft.filename);
    writeFileAtomic(*packagePath, approved);
    writeFileAtomic(draft.path, approved);
    noteDraftChange(QStringLiteral("update"), draft.filename, base);
    co_return _jsonResponse(status("promoted", "package", package));
}

QCoro::Task<Response> MurvelServer::handleDraftScore(Request &request)
{
    const Json body = co_await _parseJson(request);
    const DraftTarget draft = existingDraft(m_draftsDir, body);
    if (draft.refusal)
        co_return *draft.refusal;
    const QString base = draftVersion(draft.filename);
    // The scorecard is rewritten in the draft itself, so it is recorded as an update of that
    // draft.
    _updateScorecard(draft.path, body);
    noteDraftChange(QStringLiteral("update"), draft.filename, base);
    co_return _jsonResponse(status("scored", "filename", draft.filename));
}

QCoro::Task<Response> MurvelServer::handleClarificationSave(Request &request)
{
    const Json body = co_await _parseJson(request);
    const QString original = jsonString(body, "original");
    const QString clarified = jsonString(body, "clarified");
    // The clarified text is required; the original is optional and, when given, its open item is
    // removed before the entry is appended.
    if (clarified.trimmed().isEmpty())
        co_return _error(400, QStringLiteral("Missing clarified text"));
    if (!original.trimmed().isEmpty())
        _removeClarificationItem(original);
    addClarifiedEntry(m_clarifiedFile, clarified);
    co_return _jsonResponse(status("clarified"));
}

QCoro::Task<Response> MurvelServer::handleClarificationAdd(Request &request)
{
    const Json body = co_await _parseJson(request);
    const QString text = jsonString(body, "text");
    if (text.trimmed().isEmpty())
        co_return _error(400, QStringLiteral("Missing text"));
    // The item is appended as an open "- [ ]" line, and the file gets its header first when it
    // does not exist yet.
    addClarificationItem(m_needClarificationFile, text);
    co_return _jsonResponse(status("added"));
}

QCoro::Task<Response> MurvelServer::handleClarificationToDraft(Request &request)
{
    const Json body = co_await _parseJson(request);
    // The fragment is trimmed, so the same text is both quoted in the new draft and used to find
    // the item to remove.
    const QString original = jsonString(body, "original").trimmed();
    const QString title = jsonString(body, "title").trimmed();
    const QString tags = jsonString(body, "tags").trimmed();
    const QString pitch = jsonString(body, "pitch").trimmed();
    if (title.isEmpty())
        co_return _error(400, QStringLiteral("Missing title"));
    // The item goes only once the draft holding its fragment exists, so a failed creation loses
    // nothing.
    const QString filename = _createDraftFromTemplate(title, tags, pitch, original);
    if (!original.isEmpty())
        _removeClarificationItem(original);
    co_return _jsonResponse(status("created", "filename", filename));
}

QCoro::Task<Response> MurvelServer::handleImport(Request &request)
{
    const Json body = co_await _parseJson(request);
    const auto drafts = body.find("drafts");
    // An absent or null "drafts" imports nothing with count 0; any other non-array value is
    // refused through wrongMemberType.
    const Json elements = (drafts == body.end() || drafts->is_null()) ? Json::array() : *drafts;
    if (!elements.is_array())
        throw wrongMemberType("drafts", "an array");
    int count = 0;
    // Elements that are not objects, lack string filename or content, or have either one empty are
    // skipped without error; `count` counts only files actually written.
    for (const Json &element : elements) {
        if (!element.is_object())
            continue;
        const Json filename = element.value("filename", Json());
        const Json content = element.value("content", Json());
        if (!filename.is_string() || !content.is_string())
            continue;
        const QString name = qstr(filename.get<std::string>());
        const QByteArray text = QByteArray::fromStdString(content.get<std::string>());
        if (name.isEmpty() || text.isEmpty())
            continue;
        // Existing drafts are never overwritten.
        const auto path = plainFileIn(m_draftsDir, name);
        // A name plainFileIn rejects, or one whose path is already taken, is skipped just like a
        // malformed element.
        if (!path || pathTaken(*path))
            continue;
        writeFileAtomic(*path, text);
        // The base version is empty because the file did not exist before this write.
        noteDraftChange(QStringLiteral("create"), name, QString());
        ++count;
    }
    co_return _jsonResponse(Json{{"status", "imported"}, {"count", count}});
}

} // namespace murvel
