#pragma once
#include "api_errors.h"
#include "client_event_stream.h"
#include "common/json.h"
#include "http_exchange.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <optional>

namespace murvel::client {

enum class ConnectionStatus { connected, disconnected };

// The companion's only way to its server: JSON requests with the bearer token, the connection
// monitor and the live event stream.
class ApiClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY statusChanged)

public:
    static inline const QString kDefaultBaseUrl = QStringLiteral("http://127.0.0.1:8004");

    struct Timeouts
    {
        int getMs = 15000;
        int postMs = 30000;
        int checkMs = 5000;
    };

    explicit ApiClient(QObject *parent = nullptr);
    ~ApiClient() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &authToken() const { return m_authToken; }
    bool isOnline() const { return m_isOnline; }

    // Each given value replaces its field; the monitor is not restarted.
    void configure(std::optional<QString> baseUrl, std::optional<QString> authToken);
    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }
    void setMonitorInterval(int ms) { m_monitorIntervalMs = ms; }

    // A list reply with its JSON text as the server sent it, so a cache can keep the text without
    // writing the list out again. A reply that is not a list gives an empty list ("[]").
    struct Listing
    {
        Json value = Json::array();
        QByteArray text = "[]";
    };

    QCoro::Task<Json> getStats();
    QCoro::Task<Json> getDrafts();
    QCoro::Task<Listing> getDraftsListing();
    // Only the listing's text (a reply that is not a list gives "[]"), for a cache that keeps it as
    // it came; the text is checked without building the list on this thread.
    QCoro::Task<QByteArray> getDraftsText();
    // The drafts listing without the contents: what a list of drafts shows, a small part of the
    // whole listing.
    QCoro::Task<Json> getDraftSummaries();
    QCoro::Task<Json> getJobs();
    QCoro::Task<Json> getDraft(QString filename);
    // Full-text search of the server; `kind` empty searches every kind.
    QCoro::Task<Json> search(QString query, QString kind, int limit);
    // A new request id for one capture: every send of that capture carries the same one.
    static QString newRequestId();
    // The version the server gives a draft holding `content` (its "content_hash").
    static QString contentVersion(const QString &content);

    // `requestId` (when given) goes in the "Idempotency-Key" header: a repeat gets the first reply.
    QCoro::Task<Json> createDraft(QString title, QString tags, QString requestId = {});
    // With `baseHash` (the version the edit started from) a draft changed meanwhile is not
    // overwritten: the server refuses and DraftChangedError carries its draft now.
    QCoro::Task<Json> saveDraft(QString filename, QString content, QString baseHash = {});
    QCoro::Task<Json> deleteDraft(QString filename);
    QCoro::Task<Json> scoreDraft(QString filename, Json scores);
    QCoro::Task<Json> ingest(QString url, QString idea, QString requestId = {});
    QCoro::Task<Json> retryJob(qint64 id);
    // Pings, announces `connected`, then makes one authorised request so a wrong token fails the
    // test ("Unauthorized — check your auth token") instead of every later request.
    QCoro::Task<Json> testConnection();

    void startConnectionMonitor();
    void stopConnectionMonitor();
    bool isMonitorRunning() const { return m_pingTimer.isActive(); }

    // A new connection to "/api/events"; the caller owns the stream.
    ClientEventStream *eventStream();

    // Stops the monitor, aborts the requests in flight and closes the status stream.
    void dispose();

signals:
    // The status stream: a change of the connection, or every successful connection test.
    void statusChanged(murvel::client::ConnectionStatus status);

private:
    QNetworkRequest request(const QString &path) const;
    QCoro::Task<Json> _getJson(QString path, int timeoutMs);
    QCoro::Task<QByteArray> _getBody(QString path, int timeoutMs);
    QCoro::Task<HttpResult> _post(QString path, Json body, QString requestId);
    QCoro::Task<Json> _postJson(QString path, Json body, QString requestId = {});
    QCoro::Task<Json> listOrEmpty(QString path);
    QCoro::Task<void> _ping();
    void setOnline(bool online, bool announceAlways);

    QNetworkAccessManager m_network;
    HttpExchange m_http{m_network};
    QString m_baseUrl = kDefaultBaseUrl;
    QString m_authToken;
    bool m_isOnline = false;
    bool m_disposed = false;
    Timeouts m_timeouts;
    int m_monitorIntervalMs = 10000;
    QTimer m_pingTimer;
};

} // namespace murvel::client

Q_DECLARE_METATYPE(murvel::client::ConnectionStatus)
