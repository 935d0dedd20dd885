#pragma once
#include <QString>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace murvel::app {

// A failed platform lookup with its code; "channel-error" marks a transient failure.
class PlatformError : public std::runtime_error
{
public:
    PlatformError(const QString &code, const QString &message)
        : std::runtime_error((code + ": " + message).toStdString()), m_code(code)
    {
    }
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

using PauseFn = std::function<void(std::chrono::milliseconds)>;

inline void blockingPause(std::chrono::milliseconds period)
{
    std::this_thread::sleep_for(period);
}

// Runs `lookup` at most three times: a transient failure on the first or second attempt is retried
// after 100 ms, then 200 ms. Any other failure, and the third, propagates.
template <typename Lookup>
auto _retryPathProvider(Lookup &&lookup, const PauseFn &pause = blockingPause) -> decltype(lookup())
{
    using namespace std::chrono_literals;
    const std::chrono::milliseconds pauses[] = {100ms, 200ms};
    for (int attempt = 0;; ++attempt) {
        try {
            return lookup();
        } catch (const PlatformError &e) {
            if (e.code() != QLatin1String("channel-error") || attempt >= 2)
                throw;
            pause(pauses[attempt]);
        }
    }
}

} // namespace murvel::app
