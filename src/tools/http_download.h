#pragma once
#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include "common/failures.h"

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace murvel {

struct DownloadPolicy
{
    QByteArray userAgent = "Murvelbox-ToolBundler";
    bool allowInsecureHttp = false; // plain http only in tests
    int maxRedirects = 10;
    int transferTimeoutMs = 60'000; // no byte for this long ends the transfer
    // After every chunk: the bytes in the partial file and the expected total when the reply told it.
    std::function<void(qint64 received, std::optional<qint64> total)> onBytes;
};

// A final reply whose status is neither 200 nor 206.
class HttpStatusFailure : public GenericFailure
{
public:
    HttpStatusFailure(int status, const QString &message) : GenericFailure(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

using ProgressFn = std::function<void(double)>;

// Downloads `url` into `partialPath`, resuming from the bytes already there with a Range request
// and starting over when the server ignores the range. A 416 whose Content-Range gives the partial
// file's own length means it is complete; another length starts over. Follows redirects itself so that the
// Range header goes along. Throws HttpStatusFailure "Exception: HTTP <status> downloading
// <location>" for other statuses, the network layer's text for transport failures.
QCoro::Task<void> downloadResumable(QNetworkAccessManager &network, QString url, QString partialPath,
                                    ProgressFn progress, DownloadPolicy policy);

// The whole body of a small file (a checksum list), following redirects; throws as above.
QCoro::Task<QByteArray> fetchSmallFile(QNetworkAccessManager &network, QString url, DownloadPolicy policy);

// Throws unless `url` is https, or http while the policy allows it.
void requireAllowedScheme(const QString &url, const DownloadPolicy &policy);

} // namespace murvel
