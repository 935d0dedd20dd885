#pragma once
// One request to a large-language-model provider: "anthropic", "openai" or "ollama".
#include "common/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <utility>

namespace murvel {

// Provider addresses: settings, so tests can point them at a loopback server.
struct AiHosts
{
    QString anthropic = QStringLiteral("https://api.anthropic.com");
    QString openai = QStringLiteral("https://api.openai.com");
    QString ollama = QStringLiteral("http://127.0.0.1:11434"); // when ai.base_url is empty
};

struct AiRequest
{
    QString url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    Json body;
};

// The request for a provider and the `ai` settings object ({"api_key", "model", "base_url"}).
// Throws ArgumentFailure "Unknown AI provider: <provider>".
AiRequest buildAiRequest(const QString &provider, const Json &ai, const QString &prompt, const AiHosts &hosts);

// The answer member of a decoded reply; throws when it is missing or not text (ollama: absent or
// null is the empty text).
QString aiAnswer(const QString &provider, const Json &reply);

// Sends the request and returns the answer. The HTTP status is not looked at: an error reply
// fails for lack of the answer member.
QCoro::Task<QString> callAiProvider(QString provider, Json ai, QString prompt, AiHosts hosts);

} // namespace murvel
