#include "login_throttle.h"

#include <algorithm>

namespace murvel::users {
namespace {

// Past this many tracked keys, keys with nothing left in the window are dropped.
constexpr qsizetype kSweepThreshold = 4096;

QString userKey(const QString &username) { return QStringLiteral("u:") + username; }
QString addressKey(const QString &address) { return QStringLiteral("a:") + address; }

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
    const Key addr = addressKey(address);
    // Evaluate both so that each list is pruned.
    const bool userBlocked = isBlocked(user, nowMs);
    const bool addressBlocked = isBlocked(addr, nowMs);
    if (userBlocked || addressBlocked)
        return std::nullopt;
    m_attempts[user].append(nowMs);
    m_attempts[addr].append(nowMs);
    return Attempt{username, address, nowMs};
}

void LoginThrottle::succeeded(const Attempt &attempt)
{
    m_attempts.remove(userKey(attempt.username));
    auto it = m_attempts.find(addressKey(attempt.address));
    if (it == m_attempts.end())
        return;
    it->removeOne(attempt.startedMs);
    if (it->isEmpty())
        m_attempts.erase(it);
}

bool LoginThrottle::isBlocked(const Key &key, qint64 nowMs)
{
    auto it = m_attempts.find(key);
    if (it == m_attempts.end())
        return false;
    prune(*it, nowMs);
    if (it->isEmpty()) {
        m_attempts.erase(it);
        return false;
    }
    return it->size() >= m_settings.maxFailures;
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
