#include "login_throttle.h"

#include <algorithm>

namespace murvel::users {
namespace {

// Past this many tracked keys, keys with nothing left in the window are dropped.
constexpr qsizetype kSweepThreshold = 4096;

QString userKey(const QString &username) { return QStringLiteral("u:") + username; }
// Per address and user name, so one person's mistakes never lock another out at the same address
// (a shared home or office address). The newline cannot occur in an address.
QString addressKey(const QString &address, const QString &username)
{
    return QStringLiteral("a:") + address + QLatin1Char('\n') + username;
}

} // namespace

LoginThrottle::LoginThrottle(ThrottleSettings settings, Clock clock)
    : m_settings(settings), m_clock(clock ? std::move(clock) : systemClock())
{
}

std::optional<LoginThrottle::Attempt> LoginThrottle::begin(const QString &username,
                                                           const QString &address)
{
    const qint64 nowMs = m_clock().toMSecsSinceEpoch();
    if (m_attempts.size() > kSweepThreshold)
        sweep(nowMs);
    const Key user = userKey(username);
    const Key addr = addressKey(address, username);
    // Evaluate both so that each list is pruned.
    const bool userBlocked = isBlocked(user, nowMs, m_settings.maxFailuresPerUsername);
    const bool addressBlocked = isBlocked(addr, nowMs, m_settings.maxFailures);
    if (userBlocked || addressBlocked)
        return std::nullopt;
    m_attempts[user].append(nowMs);
    m_attempts[addr].append(nowMs);
    return Attempt{username, address, nowMs};
}

void LoginThrottle::succeeded(const Attempt &attempt)
{
    m_attempts.remove(userKey(attempt.username));
    m_attempts.remove(addressKey(attempt.address, attempt.username));
}

bool LoginThrottle::isBlocked(const Key &key, qint64 nowMs, int limit)
{
    auto it = m_attempts.find(key);
    if (it == m_attempts.end())
        return false;
    prune(*it, nowMs);
    if (it->isEmpty()) {
        m_attempts.erase(it);
        return false;
    }
    return it->size() >= limit;
}

void LoginThrottle::prune(QList<qint64> &times, qint64 nowMs) const
{
    const qint64 cutoff = nowMs - qint64(m_settings.windowSeconds) * 1000;
    times.erase(std::remove_if(times.begin(), times.end(), [cutoff](qint64 t) { return t <= cutoff; }),
                times.end());
}

void LoginThrottle::sweep(qint64 nowMs)
{
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        prune(*it, nowMs);
        it = it->isEmpty() ? m_attempts.erase(it) : std::next(it);
    }
}

} // namespace murvel::users
