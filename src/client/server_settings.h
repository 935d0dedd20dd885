#pragma once
#include <QString>

#include <optional>

namespace murvel::client {

// The companion's connection settings; changed by replacing the value with a copy.
struct ServerSettings
{
    QString baseUrl = QStringLiteral("http://127.0.0.1:8004");
    QString authToken;
    bool autoUpdateEnabled = true;

    ServerSettings copyWith(std::optional<QString> newBaseUrl = std::nullopt,
                            std::optional<QString> newAuthToken = std::nullopt,
                            std::optional<bool> newAutoUpdate = std::nullopt) const
    {
        ServerSettings copy = *this;
        if (newBaseUrl)
            copy.baseUrl = *newBaseUrl;
        if (newAuthToken)
            copy.authToken = *newAuthToken;
        if (newAutoUpdate)
            copy.autoUpdateEnabled = *newAutoUpdate;
        return copy;
    }

    bool operator==(const ServerSettings &) const = default;
};

// A base URL without trailing slashes, so route paths never start with "//".
inline QString withoutTrailingSlashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace murvel::client
