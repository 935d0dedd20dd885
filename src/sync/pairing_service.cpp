/*
 * Holds at most one six-digit pairing PIN in memory, together with its expiry and a count of wrong
 * guesses. generatePin replaces the PIN and resets the count, and currentPin drops an expired PIN
 * when it is read. validatePin uses the PIN up on a match or after kMaxWrongGuesses misses. Every
 * generate and revoke calls the registered listeners and then emits pinChanged, while an expiry
 * found by currentPin clears the PIN without notifying anyone.
 */
#include "pairing_service.h"

#include "common/secrets.h"

#include <QRandomGenerator>

namespace murvel::sync {

PairingService::PairingService(PairingOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

QDateTime PairingService::_now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

QString PairingService::generatePin()
{
    const quint32 number = m_options.drawNumber ? m_options.drawNumber()
                                                : QRandomGenerator::system()->bounded(quint32(1000000));
    // Pads to six digits, so a draw of 4217 becomes "004217".
    m_pin = QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
    m_expiry = _now().addSecs(m_options.lifetime.count());
    m_wrongGuesses = 0;
    _notify();
    return *m_pin;
}

std::optional<QString> PairingService::currentPin()
{
    if (!m_pin || !m_expiry)
        return std::nullopt;
    // The test is strictly later, so a PIN is still accepted at the exact expiry instant.
    if (_now() > *m_expiry) {
        _clear();
        return std::nullopt;
    }
    return m_pin;
}

bool PairingService::validatePin(const QString &pin)
{
    if (pin.isEmpty())
        return false;
    const std::optional<QString> current = currentPin();
    if (!current)
        return false;
    if (constantTimeEquals(pin, *current)) {
        revokePin(); // each PIN pairs exactly one device
        return true;
    }
    // With kMaxWrongGuesses at 5, the fifth miss revokes the PIN and notifies listeners; earlier
    // misses change nothing visible.
    if (++m_wrongGuesses >= kMaxWrongGuesses)
        revokePin();
    return false;
}

void PairingService::revokePin()
{
    _clear();
    _notify();
}

void PairingService::addListener(std::function<void()> listener)
{
    m_listeners.append(std::move(listener));
}

void PairingService::_clear()
{
    m_pin.reset();
    m_expiry.reset();
    m_wrongGuesses = 0;
}

void PairingService::_notify()
{
    // A copy, so a listener that adds another does not disturb this walk.
    const QList<std::function<void()>> listeners = m_listeners;
    for (const auto &listener : listeners)
        listener();
    emit pinChanged();
}

} // namespace murvel::sync
