#pragma once
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace murvel::sync {

struct PairingOptions
{
    std::chrono::seconds lifetime{300};
    // The present time; empty means the system clock. Tests move it by hand.
    std::function<QDateTime()> clock;
    // A number from 0 to 999,999; empty means the system's secure generator.
    std::function<quint32()> drawNumber;
};

// The one pairing PIN that is valid now. Lives only in memory.
class PairingService : public QObject
{
    Q_OBJECT
public:
    // Wrong guesses that use up a PIN, so six digits cannot be walked through by trying.
    static constexpr int kMaxWrongGuesses = 5;

    explicit PairingService(PairingOptions options = {}, QObject *parent = nullptr);

    // A fresh six-digit PIN replacing any earlier one, valid for the lifetime.
    QString generatePin();
    // Nothing when no PIN is set or it has expired (an expired PIN is cleared here).
    std::optional<QString> currentPin();
    // True once for the right PIN, which is then used up.
    bool validatePin(const QString &pin);
    void revokePin();

    // Called after every PIN change made by generatePin and revokePin, like pinChanged().
    void addListener(std::function<void()> listener);
    std::chrono::seconds lifetime() const { return m_options.lifetime; }

signals:
    void pinChanged();

private:
    QDateTime _now() const;
    void _clear();
    void _notify();

    PairingOptions m_options;
    std::optional<QString> m_pin;
    std::optional<QDateTime> m_expiry;
    int m_wrongGuesses = 0;
    QList<std::function<void()>> m_listeners;
};

} // namespace murvel::sync
