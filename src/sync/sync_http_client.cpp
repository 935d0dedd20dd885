/*
 * Sends the sync engine's HTTP requests through one QNetworkAccessManager and turns each reply
 * into an optional JSON object or a success flag. Every request is built by request(). Each reply
 * is held in a ReplyPtr, which releases it with deleteLater when the coroutine returns, and sits
 * in m_inFlight while awaited so close() can abort it. JSON calls share finishJson, and downloads
 * stream chunks into the target as they arrive. Once close() has run, each call returns its
 * failure value without sending.
 */
#include "sync_http_client.h"

#include "common/atomic_file.h"
#include "common/console.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QUrl>

#include <memory>

namespace murvel::sync {
namespace {

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

SyncHttpClient::SyncHttpClient(int openTimeoutMs)
    : m_openTimeoutMs(openTimeoutMs)
{
    // Redirects are not followed: a 3xx reply fails the status checks below like any other reply
    // that is not 200.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

SyncHttpClient::~SyncHttpClient()
{
    close();
}

void SyncHttpClient::close()
{
    m_closed = true;
    // Iterates a copy because an abort finishes the reply and may resume its waiting coroutine,
    // which removes the reply from m_inFlight.
    const auto inFlight = m_inFlight;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
}

QNetworkRequest SyncHttpClient::request(const QString &host, int port, const QString &pathAndQuery,
                                        const QString &token) const
{
    QNetworkRequest request(QUrl(QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port)
                                 + pathAndQuery));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Byte offsets of resumed downloads count the bytes on disk.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(m_openTimeoutMs);
    return request;
}

QCoro::Task<std::optional<Json>> SyncHttpClient::finishJson(QNetworkReply *raw)
{
    ReplyPtr reply(raw);
    m_inFlight.insert(raw);
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    m_inFlight.remove(raw);
    // Only exactly 200 counts, so a 204 reply or a JSON array body also gives nothing.
    if (raw->error() != QNetworkReply::NoError || statusOf(raw) != 200)
        co_return std::nullopt;
    auto parsed = parseJson(raw->readAll());
    if (!parsed || !parsed->is_object())
        co_return std::nullopt;
    co_return std::move(*parsed);
}

// Parameters are taken by value because the coroutine frame keeps them across the suspension,
// where references to the caller's strings could dangle.
QCoro::Task<std::optional<Json>> SyncHttpClient::getJson(QString host, int port, QString pathAndQuery,
                                                         QString token)
{
    if (m_closed)
        co_return std::nullopt;
    co_return co_await finishJson(m_network.get(request(host, port, pathAndQuery, token)));
}

QCoro::Task<std::optional<Json>> SyncHttpClient::postJson(QString host, int port, QString path, Json body,
                                                          QString token)
{
    if (m_closed)
        co_return std::nullopt;
    QNetworkRequest post = request(host, port, path, token);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    co_return co_await finishJson(m_network.post(post, jsonBytes(body)));
}

QCoro::Task<bool> SyncHttpClient::downloadFile(QString host, int port, QString pathAndQuery, QString target,
                                               QString token)
{
    if (m_closed)
        co_return false;
    QNetworkRequest get = request(host, port, pathAndQuery, token);
    const QFileInfo existing(target);
    // A file already on disk asks only for the rest: 4096 bytes held gives "Range: bytes=4096-".
    const qint64 have = existing.exists() ? existing.size() : 0;
    if (have > 0)
        get.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');

    ReplyPtr reply(m_network.get(get));
    QNetworkReply *raw = reply.get();
    m_inFlight.insert(raw);
    // A whole file goes through a temporary file; a continuation appends to the partial one.
    std::unique_ptr<AtomicFileWriter> whole;
    std::unique_ptr<QFile> partial;
    QString failure;
    int status = 0;
    // Runs on each readyRead and once more after finishing. The first call that sees a status
    // opens the output. A 200 goes to a new atomic writer, which also covers a server that ignored
    // Range. A 206 appends to the existing file. Any other status opens nothing, and its body is
    // read and dropped. After a failed open or a short write, later chunks are still read but no
    // longer written.
    auto drain = [&] {
        if (status == 0) {
            status = statusOf(raw);
            if (status == 200) {
                whole = std::make_unique<AtomicFileWriter>(target);
                if (!whole->open())
                    failure = whole->errorString();
            } else if (status == 206) {
                partial = std::make_unique<QFile>(target);
                if (!partial->open(QIODevice::WriteOnly | QIODevice::Append))
                    failure = partial->errorString();
            }
        }
        const QByteArray chunk = raw->readAll();
        QIODevice *out = whole ? &whole->device() : partial.get();
        if (out && failure.isEmpty() && out->write(chunk) != chunk.size())
            failure = out->errorString();
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    m_inFlight.remove(raw);
    // Detached before the last drain so the lambda, which holds this frame's locals by reference,
    // cannot run after the coroutine returns.
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    drain();
    // A network error is a logged failure only when the status was 200, 206 or none at all. A 404
    // or 416 returns false below without a log line.
    if (raw->error() != QNetworkReply::NoError && (status == 200 || status == 206 || status == 0))
        failure = raw->errorString();
    // Bytes already appended after a 206 stay in the target, so the next call resumes from the
    // longer size.
    if (!failure.isEmpty()) {
        if (whole)
            whole->cancel();
        consoleLine(QStringLiteral("[--] File download failed (") + pathAndQuery + QStringLiteral("): ") + failure);
        co_return false;
    }
    if (whole && !whole->commit()) {
        consoleLine(QStringLiteral("[--] File download failed (") + pathAndQuery + QStringLiteral("): ")
                    + whole->errorString());
        co_return false;
    }
    co_return status == 200 || status == 206;
}

QCoro::Task<bool> SyncHttpClient::uploadFile(QString host, int port, QString pathAndQuery, QString source,
                                             QString token)
{
    QFile file(source);
    if (m_closed || !file.open(QIODevice::ReadOnly))
        co_return false;
    QNetworkRequest put = request(host, port, pathAndQuery, token);
    put.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // The reply reads the QFile while it runs, so the file stays open in this frame until the
    // reply has finished.
    ReplyPtr reply(m_network.put(put, &file));
    QNetworkReply *raw = reply.get();
    m_inFlight.insert(raw);
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    m_inFlight.remove(raw);
    co_return raw->error() == QNetworkReply::NoError && statusOf(raw) == 200;
}

} // namespace murvel::sync
