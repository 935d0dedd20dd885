/*
 * Drives PairingService through a fixture whose clock and number source the test controls,
 * checking how a drawn number becomes a six-digit PIN and what ends it. A PIN lasts from
 * generatePin until one validatePin succeeds, revokePin clears it, its lifetime passes, or wrong
 * guesses reach the limit. A new generatePin replaces the old PIN and starts the guess count
 * again. Each change runs every listener and emits pinChanged, after the new state is already in
 * place.
 */
#include "sync/pairing_service.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using murvel::sync::PairingOptions;
using murvel::sync::PairingService;

namespace {

// A service on a hand-moved clock that draws the given numbers in turn (the last one repeats).
struct Fixture
{
    // Held through a shared pointer so the clock lambda, which keeps its own copy of the pointer,
    // sees every advance() made on the fixture.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<PairingService> service;

    // Defaults to a single number, so every draw gives the same PIN.
    explicit Fixture(QList<quint32> numbers = {482913})
    {
        PairingOptions options;
        options.clock = [clock = now] { return *clock; };
        // Draws walk the list by index and then stay at its end: with {111111, 222222} the draws
        // are 111111, 222222, 222222, since the third call takes std::min(2, 1), which is index 1.
        options.drawNumber = [numbers, next = qsizetype(0)]() mutable {
            return numbers.at(std::min(next++, numbers.size() - 1));
        };
        service = std::make_unique<PairingService>(options);
    }
    // Negative seconds move the clock back, as expiresAfterLifetime does.
    void advance(int seconds) { *now = now->addSecs(seconds); }
};

} // namespace

class TestPairingService : public QObject
{
    Q_OBJECT

private slots:
    void pinIsSixDigitsZeroPadded_data()
    {
        QTest::addColumn<quint32>("number");
        QTest::addColumn<QString>("pin");
        QTest::newRow("zero") << quint32(0) << QStringLiteral("000000");
        QTest::newRow("one digit") << quint32(7) << QStringLiteral("000007");
        QTest::newRow("five digits") << quint32(42017) << QStringLiteral("042017");
        QTest::newRow("largest") << quint32(999999) << QStringLiteral("999999");
    }

    void pinIsSixDigitsZeroPadded()
    {
        QFETCH(quint32, number);
        QFETCH(QString, pin);
        Fixture f({number});
        QCOMPARE(f.service->generatePin(), pin);
        QCOMPARE(f.service->currentPin(), std::optional<QString>(pin));
    }

    // A default-built service uses its own clock and number source, so only the shape of each PIN
    // can be checked, over 200 draws.
    void systemGeneratorGivesSixDigits()
    {
        PairingService service;
        for (int i = 0; i < 200; ++i) {
            const QString pin = service.generatePin();
            QCOMPARE(pin.size(), 6);
            bool ok = false;
            QVERIFY(pin.toInt(&ok) >= 0 && ok);
        }
    }

    void noPinBeforeGenerate()
    {
        Fixture f;
        QVERIFY(!f.service->currentPin());
        QVERIFY(!f.service->validatePin(QStringLiteral("482913")));
    }

    void rightPinPairsOnce()
    {
        Fixture f;
        const QString pin = f.service->generatePin();
        QVERIFY(f.service->validatePin(pin));
        QVERIFY(!f.service->currentPin());
        QVERIFY(!f.service->validatePin(pin));
    }

    void emptyPinNeverMatches()
    {
        Fixture f;
        f.service->generatePin();
        QVERIFY(!f.service->validatePin(QString()));
        QVERIFY(f.service->currentPin());
    }

    void expiresAfterLifetime()
    {
        Fixture f;
        const QString pin = f.service->generatePin();
        // Sets up the boundary check: exactly 300 seconds after creation still counts as within
        // the lifetime, and 301 does not.
        f.advance(300);
        QCOMPARE(f.service->currentPin(), std::optional<QString>(pin)); // still valid at the edge
        f.advance(1);
        QVERIFY(!f.service->currentPin());
        QVERIFY(!f.service->validatePin(pin));
        // Cleared, not merely hidden: turning the clock back does not bring it back.
        f.advance(-301);
        // The clock is now back at the instant the PIN was made, where a PIN that was only hidden
        // would show again.
        QVERIFY(!f.service->currentPin());
    }

    void newPinReplacesOld()
    {
        Fixture f({111111, 222222});
        QCOMPARE(f.service->generatePin(), QStringLiteral("111111"));
        f.advance(200);
        // The second PIN gets its own full lifetime from the moment it is made.
        QCOMPARE(f.service->generatePin(), QStringLiteral("222222"));
        // In numbers: the second PIN, made at +200, is 250 seconds old here and still within 300,
        // while the first would be 450 seconds old.
        f.advance(250);
        QCOMPARE(f.service->currentPin(), std::optional<QString>(QStringLiteral("222222")));
        // Rejecting the old PIN counts as one wrong guess, and the new PIN still validates on the
        // next line.
        QVERIFY(!f.service->validatePin(QStringLiteral("111111")));
        QVERIFY(f.service->validatePin(QStringLiteral("222222")));
    }

    void wrongGuessesUseUpThePin()
    {
        Fixture f;
        const QString pin = f.service->generatePin();
        // One fewer miss than kMaxWrongGuesses leaves the PIN in place. The next miss reaches the
        // limit and clears it.
        for (int i = 1; i < PairingService::kMaxWrongGuesses; ++i)
            QVERIFY(!f.service->validatePin(QStringLiteral("000000")));
        QCOMPARE(f.service->currentPin(), std::optional<QString>(pin)); // four wrong guesses keep it
        QVERIFY(!f.service->validatePin(QStringLiteral("000001")));
        QVERIFY(!f.service->currentPin());
        QVERIFY(!f.service->validatePin(pin));
    }

    void wrongGuessCountStartsOverWithNewPin()
    {
        Fixture f;
        f.service->generatePin();
        for (int i = 1; i < PairingService::kMaxWrongGuesses; ++i)
            QVERIFY(!f.service->validatePin(QStringLiteral("000000")));
        // The fixture draws 482913 again, so the PIN text is unchanged. Only the reset guess count
        // lets the final check pass after two runs of kMaxWrongGuesses - 1 misses.
        const QString pin = f.service->generatePin();
        for (int i = 1; i < PairingService::kMaxWrongGuesses; ++i)
            QVERIFY(!f.service->validatePin(QStringLiteral("000000")));
        QVERIFY(f.service->validatePin(pin));
    }

    void listenersAndSignalOnEveryChange()
    {
        Fixture f;
        int calls = 0;
        f.service->addListener([&calls] { ++calls; });
        QSignalSpy spy(f.service.get(), &PairingService::pinChanged);

        const QString pin = f.service->generatePin();
        QCOMPARE(calls, 1);
        f.service->revokePin();
        QCOMPARE(calls, 2);
        QVERIFY(!f.service->currentPin());
        // This draws the same number as the first call, so the PIN saved earlier matches it. There
        // are four changes in all: generate, revoke, generate, and the successful validate.
        f.service->generatePin();
        QVERIFY(f.service->validatePin(pin)); // pairing uses the PIN up: a change
        QCOMPARE(calls, 4);
        QCOMPARE(spy.count(), 4);
    }

    void listenerSeesTheNewState()
    {
        Fixture f;
        std::optional<QString> seen;
        PairingService *service = f.service.get();
        // The listener reads currentPin during the notification, so the checks show the service
        // updates its state before it calls listeners.
        f.service->addListener([&seen, service] { seen = service->currentPin(); });
        const QString pin = f.service->generatePin();
        QCOMPARE(seen, std::optional<QString>(pin));
        f.service->revokePin();
        QVERIFY(!seen);
    }
};

QTEST_GUILESS_MAIN(TestPairingService)
#include "test_pairing_service.moc"
