#pragma once
#include "users_clock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace murvel::users {

struct ThrottleSettings
{
    int maxFailures = 10;
    int windowSeconds = 15 * 60;
};

// Counts failed logins per username and per client address over a sliding window. An attempt
// counts from the moment it starts, so parallel guesses cannot slip past the limit while their
// hashes are still being computed; a good login takes its own attempt back.
class LoginThrottle
{
public:
    explicit LoginThrottle(ThrottleSettings settings = {}, Clock clock = systemClock());

    struct Attempt
    {
        QString username;
        QString address;
        qint64 startedMs = 0;
    };

    // Nothing when either the username or the address has used up its failures in the window.
    std::optional<Attempt> begin(const QString &username, const QString &address);
    // A good login: the username starts afresh and the attempt no longer counts for the address.
    void succeeded(const Attempt &attempt);

private:
    using Key = QString;
    bool isBlocked(const Key &key, qint64 nowMs);
    void prune(QList<qint64> &times, qint64 nowMs) const;
    void sweep(qint64 nowMs);

    ThrottleSettings m_settings;
    Clock m_clock;
    QHash<Key, QList<qint64>> m_attempts;
};

} // namespace murvel::users
