// Failed logins counted per username and per address over a sliding window with an injected clock.
#include "users/login_throttle.h"

#include <QtTest>

#include <memory>

using namespace murvel::users;

namespace {

struct ThrottleUnderTest
{
    std::shared_ptr<QDateTime> now =
        std::make_shared<QDateTime>(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    LoginThrottle throttle{ThrottleSettings{}, [n = now] { return *n; }};

    void advance(qint64 seconds) { *now = now->addSecs(seconds); }
    // Failed attempts: begun and never reported as good.
    void fail(int count, const QString &user, const QString &address)
    {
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
    void goodLoginClearsUsernameAndTakesBackItsAttempt();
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
    QTest::newRow("ten failures block the name") << "ann" << "10.0.0.1" << 10 << "ann" << "10.0.0.1" << false;
    QTest::newRow("the name is blocked from any address")
        << "ann" << "10.0.0.1" << 10 << "ann" << "10.0.0.2" << false;
    QTest::newRow("the address is blocked for any name")
        << "ann" << "10.0.0.1" << 10 << "bob" << "10.0.0.1" << false;
    QTest::newRow("other name, other address") << "ann" << "10.0.0.1" << 10 << "bob" << "10.0.0.2" << true;
    QTest::newRow("names compare exactly") << "ann" << "10.0.0.1" << 10 << "Ann" << "10.0.0.2" << true;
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

void TestLoginThrottle::goodLoginClearsUsernameAndTakesBackItsAttempt()
{
    ThrottleUnderTest t;
    t.fail(9, QStringLiteral("ann"), QStringLiteral("a"));
    const auto attempt = t.throttle.begin(QStringLiteral("ann"), QStringLiteral("b"));
    QVERIFY(attempt);
    t.throttle.succeeded(*attempt);

    // The name starts afresh: nine more failures and one more try are allowed.
    t.fail(10, QStringLiteral("ann"), QStringLiteral("c"));
    QVERIFY(!t.throttle.begin(QStringLiteral("ann"), QStringLiteral("d")));

    // Failures already made from an address still count there.
    QVERIFY(t.throttle.begin(QStringLiteral("zed"), QStringLiteral("a")));
    QVERIFY(!t.throttle.begin(QStringLiteral("amy"), QStringLiteral("a")));

    // The good attempt no longer counts for its address: ten fresh tries fit there.
    for (int i = 0; i < 10; ++i)
        QVERIFY(t.throttle.begin(QStringLiteral("user%1").arg(i), QStringLiteral("b")));
    QVERIFY(!t.throttle.begin(QStringLiteral("user10"), QStringLiteral("b")));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "test_login_throttle.moc"
