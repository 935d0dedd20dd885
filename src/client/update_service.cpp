/*
 * Builds a GET request to the configured update server carrying the current version and platform,
 * and turns the answer into an UpdateReply. availableUpdate then reads the offer out of that
 * reply. The startup check and the button check both go through these two steps and share one
 * process-wide last-check time, so pressing the button also puts off the next startup check.
 */
#include "update_service.h"

#include <QUrl>
#include <QUrlQuery>

namespace murvel::client {
namespace {
// A function-local static, so every UpdateService in the process reads and writes the same time;
// it starts empty.
std::optional<QDateTime> &lastCheck()
{
    static std::optional<QDateTime> time;
    return time;
}

constexpr qint64 kStartupCheckSpacingSecs = 24 * 60 * 60;
} // namespace

UpdateService::UpdateService(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

UpdateService::~UpdateService() { m_http.abortAll(); }

QString UpdateService::platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

std::optional<QDateTime> UpdateService::lastCheckTime() { return lastCheck(); }

void UpdateService::resetLastCheckTime() { lastCheck().reset(); }

QCoro::Task<UpdateReply> UpdateService::checkForUpdate()
{
    UpdateReply out;
    // An empty base address sends nothing and reports the reason as a failure, which
    // checkAndPrompt shows to the user.
    if (m_options.serverBaseUrl.isEmpty()) {
        out.failure = QStringLiteral("no update server is configured");
        co_return out;
    }
    QUrl url(m_options.serverBaseUrl + QStringLiteral("/wp-json/oxlenta/v1/updates/murvelbox"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("current_version"), m_currentVersion);
    query.addQueryItem(QStringLiteral("platform"), platformName());
    url.setQuery(query);
    try {
        const HttpResult result = co_await m_http.send("GET", QNetworkRequest(url), {}, m_options.timeoutMs);
        // Only 200 counts; for example, a 503 gives the failure "the update server answered 503".
        if (result.status != 200) {
            out.failure = QStringLiteral("the update server answered ") + QString::number(result.status);
            co_return out;
        }
        auto parsed = parseJson(result.bytes);
        if (!parsed || !parsed->is_object()) {
            out.failure = QStringLiteral("the update server's reply is not a JSON object");
            co_return out;
        }
        out.reply = std::move(*parsed);
    } catch (const std::exception &e) {
        out.failure = QString::fromUtf8(e.what());
    }
    co_return out;
}

std::optional<UpdateInfo> UpdateService::availableUpdate(const UpdateReply &reply)
{
    if (!reply.reply)
        return std::nullopt;
    const Json &r = *reply.reply;
    const auto flag = r.find("update_available");
    // Only a JSON true counts: a missing member, the string "true" or the number 1 all mean no
    // update.
    if (flag == r.end() || !flag->is_boolean() || !flag->get<bool>())
        return std::nullopt;
    // A missing or non-string member yields an empty string rather than a failure.
    const auto text = [&r](const char *key) {
        const auto it = r.find(key);
        return it != r.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
    };
    return UpdateInfo{text("latest_version"), text("download_url"), text("release_notes")};
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkOnStartup()
{
    const QDateTime now = m_options.now();
    // Skips when the last check was less than 86400 seconds ago. A now earlier than the last check
    // gives a negative difference and skips too.
    if (lastCheck() && lastCheck()->secsTo(now) < kStartupCheckSpacingSecs)
        co_return std::nullopt;
    // Recorded before the request, so a failed or silent startup check still counts toward the 24
    // hours.
    lastCheck() = now;
    const UpdateReply reply = co_await checkForUpdate();
    co_return availableUpdate(reply);
}

QCoro::Task<ManualCheckResult> UpdateService::checkAndPrompt()
{
    const UpdateReply reply = co_await checkForUpdate();
    lastCheck() = m_options.now();
    ManualCheckResult result;
    result.update = availableUpdate(reply);
    // A reply that parsed but offers nothing is not a failure: it leads to the latest-version
    // line.
    result.failed = !result.update && !reply.failure.isEmpty();
    if (result.update)
        result.message = QStringLiteral("Update available!");
    else if (result.failed)
        result.message = QStringLiteral("Could not check for updates: ") + reply.failure;
    else
        result.message = QStringLiteral("You are on the latest version (v") + m_currentVersion + QLatin1Char(')');
    co_return result;
}

} // namespace murvel::client
