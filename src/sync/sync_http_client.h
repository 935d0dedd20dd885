#pragma once
#include "common/json.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QSet>
#include <QString>

#include <optional>

class QNetworkReply;

namespace murvel::sync {

// Outgoing requests of the sync engine: plain HTTP to a peer's host and port with its bearer
// token. Failures never throw; they come back as a missing reply.
class SyncHttpClient
{
public:
    explicit SyncHttpClient(int openTimeoutMs = 10'000);
    ~SyncHttpClient();

    // A 200 reply whose body is a JSON object; nothing otherwise.
    QCoro::Task<std::optional<Json>> getJson(QString host, int port, QString pathAndQuery, QString token);
    QCoro::Task<std::optional<Json>> postJson(QString host, int port, QString path, Json body, QString token);
    // Fetches into `target`: 200 replaces the file, 206 appends (a partial file asks for the rest).
    QCoro::Task<bool> downloadFile(QString host, int port, QString pathAndQuery, QString target, QString token);
    // Sends the file's bytes with PUT; true on a 200 reply.
    QCoro::Task<bool> uploadFile(QString host, int port, QString pathAndQuery, QString source, QString token);

    // Aborts every request in flight; later requests are refused.
    void close();

private:
    QNetworkRequest request(const QString &host, int port, const QString &pathAndQuery,
                            const QString &token) const;
    QCoro::Task<std::optional<Json>> finishJson(QNetworkReply *reply);

    QNetworkAccessManager m_network;
    QSet<QNetworkReply *> m_inFlight;
    int m_openTimeoutMs;
    bool m_closed = false;
};

} // namespace murvel::sync
