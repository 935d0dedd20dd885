/*
 * Downloads over HTTP, following redirects by hand, either resuming a partial file with a Range
 * request or collecting a small body in memory. getFollowingRedirects sends one GET per hop and
 * hands only the final reply's body to a BodySink. The sink's start callback sees the status and
 * headers at the first bytes, and its write callback receives each chunk. downloadResumable uses
 * the sink to open the partial file for appending or truncation and to count bytes, then judges
 * the final status, where a 416 can mean the file is already complete.
 */
#include "http_download.h"

#include "common/failures.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>
#include <optional>

namespace murvel {
namespace {

struct ReplyDeleter
{
    // Deleted later through the event loop, so a reply is not destroyed in the middle of its own
    // signal handling.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Receives the body of one response: decides at the first bytes what to do with them.
struct BodySink
{
    // Called once for the final reply, before any write, even when the body is empty; it is never
    // called for a redirect.
    std::function<void(int status, QNetworkReply &reply)> start;
    std::function<void(const QByteArray &chunk)> write;
};

// Sends one GET per hop until a reply that is not a redirect; the body of that last reply goes
// to `sink` as it arrives. Returns the final status and address.
QCoro::Task<std::pair<int, QString>> getFollowingRedirects(QNetworkAccessManager &network, QString url,
                                                           QByteArray range, DownloadPolicy policy,
                                                           BodySink sink)
{
    QUrl location(url);
    for (int hop = 0;; ++hop) {
        // Checked on every hop, so a redirect to a plain http address is refused too.
        requireAllowedScheme(location.toString(), policy);
        QNetworkRequest request(location);
        // Manual redirects keep Qt from following them itself, so this loop controls the Range
        // header on each hop and counts the hops against the policy.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("User-Agent", policy.userAgent);
        // Byte offsets must count the bytes on disk, not a compressed form.
        request.setRawHeader("Accept-Encoding", "identity");
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        request.setTransferTimeout(policy.transferTimeoutMs);

        ReplyPtr reply(network.get(request));
        QNetworkReply *raw = reply.get();
        bool started = false;
        int status = 0;
        // The status is read at the first readyRead, once headers are in. Bodies of redirects and
        // of statuses other than 200/206 are drained and dropped.
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &started, &status, &sink] {
            if (!started) {
                started = true;
                status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (!isRedirect(status) && sink.start)
                    sink.start(status, *raw);
            }
            const QByteArray chunk = raw->readAll();
            if (!isRedirect(status) && (status == 200 || status == 206) && sink.write)
                sink.write(chunk);
        });
        if (!raw->isFinished())
            co_await qCoro(raw).waitForFinished();
        // The handler captures locals by reference, so it is cut off before they go out of scope
        // on the next hop or on return.
        QObject::disconnect(raw, nullptr, nullptr, nullptr);
        status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without an HTTP status, no response arrived, so the network layer's error text is
        // thrown.
        if (status == 0)
            throw std::runtime_error(raw->errorString().toStdString());
        if (!isRedirect(status)) {
            // A reply without a body never emits readyRead, so start runs here; a 416 still needs
            // its Content-Range read.
            if (!started && sink.start) // an empty body
                sink.start(status, *raw);
            // An error after a 200 or 206, such as a connection cut mid-body, throws. For other
            // statuses the caller judges the status instead.
            if (raw->error() != QNetworkReply::NoError && (status == 200 || status == 206))
                throw std::runtime_error(raw->errorString().toStdString());
            co_return std::make_pair(status, location.toString());
        }
        // Counted over the raw header pairs, so several Location headers are refused rather than
        // one being picked.
        int locations = 0;
        for (const auto &header : raw->rawHeaderPairs()) {
            if (header.first.compare("location", Qt::CaseInsensitive) == 0)
                ++locations;
        }
        if (locations > 1)
            throw std::runtime_error("More than one value for header location");
        if (locations == 0)
            throw GenericFailure(QStringLiteral("HTTP %1 downloading %2 without a location").arg(status).arg(location.toString()));
        // With maxRedirects 10, hops 0 to 9 may redirect and a redirect at hop 10 throws, so at
        // most 11 requests go out.
        if (hop >= policy.maxRedirects)
            throw GenericFailure(QStringLiteral("Too many redirects downloading ") + url);
        // A relative Location is resolved against the address of the current hop.
        location = location.resolved(QUrl(QString::fromUtf8(raw->rawHeader("Location"))));
    }
}

// "bytes */<length>", the answer to a range that starts at or after the end.
std::optional<qint64> unsatisfiedRangeLength(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith("bytes */"))
        return std::nullopt;
    bool ok = false;
    const qint64 length = value.mid(8).toLongLong(&ok);
    return ok && length >= 0 ? std::optional<qint64>(length) : std::nullopt;
}

void requireSuccess(int status, const QString &location)
{
    if (status != 200 && status != 206)
        throw HttpStatusFailure(status, QStringLiteral("HTTP %1 downloading %2").arg(status).arg(location));
}

} // namespace

void requireAllowedScheme(const QString &url, const DownloadPolicy &policy)
{
    const QString scheme = QUrl(url).scheme().toLower();
    // The scheme is lowercased first, so "HTTPS" passes too.
    if (scheme == QLatin1String("https") || (policy.allowInsecureHttp && scheme == QLatin1String("http")))
        return;
    throw GenericFailure(QStringLiteral("Refusing to download from a non-https address: ") + url);
}

QCoro::Task<void> downloadResumable(QNetworkAccessManager &network, QString url, QString partialPath,
                                    ProgressFn progress, DownloadPolicy policy)
{
    QFile file(partialPath);
    // The bytes already in the partial file set the resume offset, and the Range "bytes=<offset>-"
    // asks for the rest.
    qint64 offset = file.exists() ? file.size() : 0;
    std::optional<qint64> total;
    QString failure;

    std::optional<qint64> wholeLength; // "Content-Range: bytes */<length>" of a 416
    BodySink sink;
    sink.start = [&](int status, QNetworkReply &reply) {
        if (status == 416)
            wholeLength = unsatisfiedRangeLength(reply.rawHeader("Content-Range"));
        if (status != 200 && status != 206)
            return;
        if (status == 200 && offset > 0)
            offset = 0; // the server ignored the range: start over on this response
        const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // A 206 counts only the remaining bytes, so the offset is added: 400 bytes on disk and a
        // Content-Length of 600 give a total of 1000. A missing or zero length leaves the total
        // unknown, and fractions are not reported.
        if (length >= 1)
            total = length + (status == 206 ? offset : 0);
        // Appends only when resuming. A fresh or restarted download truncates whatever bytes were
        // there.
        const QIODevice::OpenMode mode =
            offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
        if (!file.open(mode))
            failure = file.errorString();
    };
    sink.write = [&](const QByteArray &chunk) {
        // After a failed open or write, later chunks are dropped, and the failure is thrown once
        // the reply ends.
        if (!file.isOpen() || !failure.isEmpty())
            return;
        if (file.write(chunk) != chunk.size()) {
            failure = file.errorString();
            return;
        }
        offset += chunk.size();
        if (policy.onBytes)
            policy.onBytes(offset, total);
        if (progress && total && *total > 0)
            progress(double(offset) / double(*total));
    };

    const QByteArray range = offset > 0 ? "bytes=" + QByteArray::number(offset) + '-' : QByteArray();
    const auto [status, location] = co_await getFollowingRedirects(network, url, range, policy, sink);
    if (file.isOpen()) {
        file.flush();
        file.close();
    }
    if (status == 416 && offset > 0) {
        // The partial file already holds every byte: it is complete. Any other length means the
        // host's file is not the one the partial file began: start over.
        if (wholeLength == offset) {
            if (policy.onBytes)
                policy.onBytes(offset, offset);
            co_return;
        }
        // Removed first so the retry starts at offset 0 without a Range. A second 416 then fails
        // in requireSuccess instead of landing here again.
        if (!QFile::remove(partialPath))
            throw std::runtime_error((partialPath + QStringLiteral(": cannot remove")).toStdString());
        co_await downloadResumable(network, url, partialPath, progress, policy);
        co_return;
    }
    // A bad status is reported before a file write failure.
    requireSuccess(status, location);
    if (!failure.isEmpty())
        throw std::runtime_error((partialPath + QStringLiteral(": ") + failure).toStdString());
}

QCoro::Task<QByteArray> fetchSmallFile(QNetworkAccessManager &network, QString url, DownloadPolicy policy)
{
    QByteArray body;
    BodySink sink;
    // Without a start callback, write still receives only bodies of 200 and 206, and any other
    // final status throws in requireSuccess.
    sink.write = [&body](const QByteArray &chunk) { body += chunk; };
    const auto [status, location] = co_await getFollowingRedirects(network, url, {}, policy, sink);
    requireSuccess(status, location);
    co_return body;
}

} // namespace murvel
