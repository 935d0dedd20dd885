#pragma once
#include "common/json.h"
#include "http_exchange.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace murvel::client {

// What a newer release offers.
struct UpdateInfo
{
    QString latestVersion;
    QString downloadUrl;
    QString releaseNotes;
};

// One request to the update server: its reply object, or the reason there is none.
struct UpdateReply
{
    std::optional<Json> reply;
    QString failure;
};

// The outcome of a check the user asked for.
struct ManualCheckResult
{
    std::optional<UpdateInfo> update; // set when a newer release exists
    QString message;                  // the card's result line
    bool failed = false;              // no answer to read: the line says why
};

// Asks the maker's update server whether a newer release exists. The server's base address is a
// setting, empty by default: then nothing is sent and the check says no update server is set.
class UpdateService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kCurrentVersion = "3.0.7";
    using Clock = std::function<QDateTime()>;

    struct Options
    {
        QString serverBaseUrl;
        int timeoutMs = 10000;
        Clock now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit UpdateService(Options options, QObject *parent = nullptr);
    ~UpdateService() override;

    const QString &currentVersion() const { return m_currentVersion; }
    static QString platformName();

    QCoro::Task<UpdateReply> checkForUpdate();
    // The check after the client shell opens: at most once in 24 hours per process; the update
    // when one is available, silent otherwise.
    QCoro::Task<std::optional<UpdateInfo>> checkOnStartup();
    // The check of the "Check for Updates" button; a failure says why instead of claiming the
    // latest version.
    QCoro::Task<ManualCheckResult> checkAndPrompt();

    // The process-wide time of the last check (none before the first).
    static std::optional<QDateTime> lastCheckTime();
    static void resetLastCheckTime();

private:
    static std::optional<UpdateInfo> availableUpdate(const UpdateReply &reply);

    Options m_options;
    QString m_currentVersion = QLatin1String(kCurrentVersion);
    QNetworkAccessManager m_network;
    HttpExchange m_http{m_network};
};

} // namespace murvel::client
