/*
 * Turns a provider name and the ai settings into a concrete HTTP request, posts it and extracts
 * the answer text from the decoded JSON reply. buildAiRequest and aiAnswer do no I/O and branch on
 * the same provider strings; callAiProvider chains them around a single network round trip.
 */
#include "ai_client.h"

#include "common/failures.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace murvel {
namespace {

QString setting(const Json &ai, const char *key)
{
    // Non-object settings and missing or non-string members all read as empty; the model and
    // base_url callers then replace empty with defaults.
    if (!ai.is_object())
        return {};
    const auto it = ai.find(key);
    return it != ai.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

QString orDefault(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QLatin1String(fallback) : value;
}

QString joinUrl(QString base, const char *path)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(path);
}

void addHeader(AiRequest &request, const char *name, const QByteArray &value)
{
    request.headers.append(std::make_pair(QByteArray(name), value));
}

Json userMessages(const QString &prompt)
{
    return Json::array({Json{{"role", "user"}, {"content", sstr(prompt)}}});
}

[[noreturn]] void missingAnswer(const QString &provider, const char *member)
{
    throw GenericFailure(QStringLiteral("The %1 reply has no %2").arg(provider, QLatin1String(member)));
}

} // namespace

AiRequest buildAiRequest(const QString &provider, const Json &ai, const QString &prompt, const AiHosts &hosts)
{
    const QString model = setting(ai, "model");
    const QByteArray key = setting(ai, "api_key").toUtf8();
    AiRequest request;
    addHeader(request, "Content-Type", "application/json");
    if (provider == QLatin1String("anthropic")) {
        request.url = joinUrl(hosts.anthropic, "/v1/messages");
        addHeader(request, "x-api-key", key);
        addHeader(request, "anthropic-version", "2023-06-01");
        request.body = Json{{"model", sstr(orDefault(model, "claude-sonnet-4-20250514"))},
                            {"max_tokens", 1024},
                            {"messages", userMessages(prompt)}};
    } else if (provider == QLatin1String("openai")) {
        request.url = joinUrl(hosts.openai, "/v1/chat/completions");
        addHeader(request, "Authorization", "Bearer " + key);
        request.body = Json{{"model", sstr(orDefault(model, "gpt-4o-mini"))}, {"messages", userMessages(prompt)}};
    } else if (provider == QLatin1String("ollama")) {
        const QString base = setting(ai, "base_url");
        // A configured base_url overrides the ollama host setting.
        request.url = joinUrl(base.isEmpty() ? hosts.ollama : base, "/api/generate");
        request.body = Json{{"model", sstr(orDefault(model, "llama3"))}, {"prompt", sstr(prompt)}, {"stream", false}};
    } else {
        throw ArgumentFailure(QStringLiteral("Unknown AI provider: ") + provider);
    }
    return request;
}

QString aiAnswer(const QString &provider, const Json &reply)
{
    if (provider == QLatin1String("anthropic")) {
        const auto content = reply.find("content");
        // Each level is type-checked before it is indexed, so a malformed reply ends in
        // GenericFailure naming the expected path.
        if (content == reply.end() || !content->is_array() || content->empty() || !(*content)[0].is_object())
            missingAnswer(provider, "content[0].text");
        const auto text = (*content)[0].find("text");
        if (text == (*content)[0].end() || !text->is_string())
            missingAnswer(provider, "content[0].text");
        return qstr(text->get<std::string>());
    }
    if (provider == QLatin1String("openai")) {
        const auto choices = reply.find("choices");
        if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
            missingAnswer(provider, "choices[0].message.content");
        const auto message = (*choices)[0].find("message");
        if (message == (*choices)[0].end() || !message->is_object())
            missingAnswer(provider, "choices[0].message.content");
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string())
            missingAnswer(provider, "choices[0].message.content");
        return qstr(content->get<std::string>());
    }
    // Every provider other than the first two is read in the "ollama" shape, where a missing or
    // null "response" gives empty text rather than an error.
    const auto response = reply.find("response");
    if (response == reply.end() || response->is_null())
        return {};
    if (!response->is_string())
        missingAnswer(provider, "response text");
    return qstr(response->get<std::string>());
}

// Parameters are taken by value, so the coroutine frame owns copies that outlive the caller's
// arguments across co_await.
QCoro::Task<QString> callAiProvider(QString provider, Json ai, QString prompt, AiHosts hosts)
{
    const AiRequest request = buildAiRequest(provider, ai, prompt, hosts);
    // A client per call, closed with it.
    QNetworkAccessManager network;
    QNetworkRequest http{QUrl(request.url)};
    for (const auto &[name, value] : request.headers)
        http.setRawHeader(name, value);
    // The transfer timeout is in milliseconds: a reply that stalls for 300'000 ms, five minutes,
    // is aborted, and the abort then shows as status 0 below.
    http.setTransferTimeout(300'000);
    const QByteArray body = jsonBytes(request.body);
    // The reply is declared after the manager, so it is destroyed first; the manager owns its
    // replies as children, and the reverse order would delete the reply twice.
    std::unique_ptr<QNetworkReply> reply(network.post(http, body));
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP reply arrived (connection failure, TLS error or timeout), so the
    // network error text is reported instead.
    if (status == 0)
        throw GenericFailure(reply->errorString());
    const auto decoded = parseJson(reply->readAll());
    // An error reply whose body is a JSON object passes this check and fails later in aiAnswer for
    // lack of the answer member.
    if (!decoded || !decoded->is_object())
        throw GenericFailure(QStringLiteral("The %1 reply (HTTP %2) is not a JSON object").arg(provider).arg(status));
    co_return aiAnswer(provider, *decoded);
}

} // namespace murvel
