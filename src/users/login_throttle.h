#pragma once
#include "users_clock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace murvel::users {

struct ThrottleSettings
{
    // Per user name from one client address: one person's typing never locks out another.
    int maxFailures = 10;
    // Per user name from all addresses together: bounds guessing spread over many addresses,
    // high enough that one address alone cannot lock the name out elsewhere.
    int maxFailuresPerUsername = 100;
    int windowSeconds = 15 * 60;
};

// Counts failed logins per client address and user name, and per user name, over a sliding
// window. An attempt counts from the moment it starts, so parallel guesses cannot slip past the
// limit while their hashes are still being computed; a good login takes its own attempt back.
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

    // Nothing when the user name from this address, or the user name as a whole, has used up its
    // failures in the window.
    std::optional<Attempt> begin(const QString &username, const QString &address);
    // A good login: the user name starts afresh, from this address and as a whole.
    void succeeded(const Attempt &attempt);

private:
    using Key = QString;
    bool isBlocked(const Key &key, qint64 nowMs, int limit);
    void prune(QList<qint64> &times, qint64 nowMs) const;
    void sweep(qint64 nowMs);

    ThrottleSettings m_settings;
    Clock m_clock;
    QHash<Key, QList<qint64>> m_attempts;
};

} // namespace murvel::users
