// Failed logins counted per address and user name, and per user name, over a sliding window with an
// injected clock.
#include "users/login_throttle.h"

#include <QtTest>

#include <memory>

using namespace murvel::users;

namespace {

struct ThrottleUnderTest
{
    // A shared pointer, so the clock lambda, which holds its own copy, sees every advance.
    std::shared_ptr<QDateTime> now =
        std::make_shared<QDateTime>(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    // Default settings; these tests rely on them to hold a name at an address after ten failures
    // within fifteen minutes.
    LoginThrottle throttle{ThrottleSettings{}, [n = now] { return *n; }};

    void advance(qint64 seconds) { *now = now->addSecs(seconds); }
    // Failed attempts: begun and never reported as good.
    void fail(int count, const QString &user, const QString &address)
    {
        // Each begin must succeed, so the call also asserts that the throttle still has room.
        for (int i = 0; i < count; ++i)
            QVERIFY(throttle.begin(user, address).has_value());
    }
};

} // namespace

class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void windowSlides();
    void guessesSpreadOverAddressesBlockTheName();
    void goodLoginClearsTheName();
};

void TestLoginThrottle::blocks_data()
{
    QTest::addColumn<QString>("failUser");
    QTest::addColumn<QString>("failAddress");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("nextUser");
    QTest::addColumn<QString>("nextAddress");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("nine failures leave room") << "ann" << "10.0.0.1" << 9 << "ann" << "10.0.0.1" << true;
    // The tenth failure fills the allowance, so the eleventh attempt is held.
    QTest::newRow("ten failures block the name there") << "ann" << "10.0.0.1" << 10 << "ann" << "10.0.0.1" << false;
    QTest::newRow("the name may still try from elsewhere")
        << "ann" << "10.0.0.1" << 10 << "ann" << "10.0.0.2" << true;
    QTest::newRow("another name may still try from there")
        << "ann" << "10.0.0.1" << 10 << "bob" << "10.0.0.1" << true;
    QTest::newRow("other name, other address") << "ann" << "10.0.0.1" << 10 << "bob" << "10.0.0.2" << true;
    QTest::newRow("names compare exactly") << "ann" << "10.0.0.1" << 10 << "Ann" << "10.0.0.1" << true;
}

void TestLoginThrottle::blocks()
{
    QFETCH(QString, failUser);
    QFETCH(QString, failAddress);
    QFETCH(int, failures);
    QFETCH(QString, nextUser);
    QFETCH(QString, nextAddress);
    QFETCH(bool, allowed);
    ThrottleUnderTest t;
    t.fail(failures, failUser, failAddress);
    QCOMPARE(t.throttle.begin(nextUser, nextAddress).has_value(), allowed);
}

void TestLoginThrottle::windowSlides()
{
    ThrottleUnderTest t;
    t.fail(5, QStringLiteral("ann"), QStringLiteral("a"));
    // Five failures at minute 0 and five at minute 10 fill the window. At 15 minutes less a second
    // all ten still count; at exactly 15 the first five drop out, leaving room for five more. At
    // minute 30 the last five have left too, and the name may try again.
    t.advance(10 * 60);
    t.fail(5, QStringLiteral("ann"), QStringLiteral("a"));
    QVERIFY(!t.throttle.begin(QStringLiteral("ann"), QStringLiteral("a")));
    // The first five leave the window 15 minutes after they were made.
    t.advance(5 * 60 - 1);
    QVERIFY(!t.throttle.begin(QStringLiteral("ann"), QStringLiteral("a")));
    t.advance(1);
    t.fail(5, QStringLiteral("ann"), QStringLiteral("a"));
    QVERIFY(!t.throttle.begin(QStringLiteral("ann"), QStringLiteral("a")));
    t.advance(15 * 60);
    QVERIFY(t.throttle.begin(QStringLiteral("ann"), QStringLiteral("a")));
}

void TestLoginThrottle::guessesSpreadOverAddressesBlockTheName()
{
    ThrottleUnderTest t;
    for (int address = 0; address < 10; ++address)
        t.fail(10, QStringLiteral("ann"), QStringLiteral("10.0.0.%1").arg(address));
    // fail() asserted each attempt, so the hundredth failure on the name still got through; after
    // it the name is held even from a fresh address, while bob is unaffected.
    QVERIFY(!t.throttle.begin(QStringLiteral("ann"), QStringLiteral("10.0.1.1")));
    QVERIFY(t.throttle.begin(QStringLiteral("bob"), QStringLiteral("10.0.0.1")));
}

void TestLoginThrottle::goodLoginClearsTheName()
{
    ThrottleUnderTest t;
    t.fail(9, QStringLiteral("ann"), QStringLiteral("a"));
    const auto attempt = t.throttle.begin(QStringLiteral("ann"), QStringLiteral("a"));
    QVERIFY(attempt);
    // succeeded takes the token that begin returned for this attempt.
    t.throttle.succeeded(*attempt);
    // The name starts afresh at that address: ten more failures fit before it is held again.
    t.fail(10, QStringLiteral("ann"), QStringLiteral("a"));
    QVERIFY(!t.throttle.begin(QStringLiteral("ann"), QStringLiteral("a")));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "test_login_throttle.moc"
