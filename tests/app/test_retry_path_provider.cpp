/*
 * Tests `_retryPathProvider` with a scripted lookup and a pause function that records delays
 * instead of sleeping. The lookup throws `PlatformError` for each listed code in turn and then
 * answers "/docs". Each row states the pauses expected and the outcome, which is "error:" plus the
 * code when an error escapes. The rows expect "channel-error" to be retried after pauses of 100
 * and then 200 ms, with at most three attempts, while any other code escapes at once.
 */
#include "app/shell/retry_path_provider.h"

#include <QTest>

#include <vector>

using namespace murvel::app;
using namespace std::chrono_literals;

class TestRetryPathProvider : public QObject
{
    Q_OBJECT
private slots:
    void retries_data();
    void retries();
};

// Each attempt either fails with a code or answers; the pauses taken and the outcome are checked.
void TestRetryPathProvider::retries_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QList<int>>("pausesMs");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("first attempt answers") << QStringList{} << QList<int>{} << "/docs";
    QTest::newRow("one transient failure") << QStringList{"channel-error"} << QList<int>{100} << "/docs";
    QTest::newRow("two transient failures") << QStringList{"channel-error", "channel-error"} << QList<int>{100, 200}
                                            << "/docs";
    // Three transient failures give only two pauses: the third failure escapes without a further
    // pause, so the provider stops after three attempts.
    QTest::newRow("three transient failures") << QStringList{"channel-error", "channel-error", "channel-error"}
                                              << QList<int>{100, 200} << "error:channel-error";
    QTest::newRow("other failure is not retried") << QStringList{"denied"} << QList<int>{} << "error:denied";
    // A non-transient code ends the retries even after a transient one, keeping the single pause
    // already taken.
    QTest::newRow("other failure after a transient one") << QStringList{"channel-error", "denied"} << QList<int>{100}
                                                         << "error:denied";
}

void TestRetryPathProvider::retries()
{
    QFETCH(QStringList, failures);
    QFETCH(QList<int>, pausesMs);
    QFETCH(QString, outcome);

    int attempt = 0;
    QList<int> pauses;
    const auto lookup = [&]() -> QString {
        // `attempt` counts calls; call k throws `failures[k]` until the list runs out, then
        // answers.
        const int current = attempt++;
        if (current < failures.size())
            throw PlatformError(failures.at(current), QStringLiteral("lookup failed"));
        return QStringLiteral("/docs");
    };
    // Recording the period instead of waiting lets every row run instantly.
    const PauseFn pause = [&](std::chrono::milliseconds period) { pauses << int(period.count()); };

    QString result;
    try {
        result = _retryPathProvider(lookup, pause);
    } catch (const PlatformError &e) {
        // Turning an escaped error into a string lets one column hold both answers and failures.
        result = QStringLiteral("error:") + e.code();
    }
    QCOMPARE(result, outcome);
    QCOMPARE(pauses, pausesMs);
    QVERIFY(attempt <= 3);
}

QTEST_GUILESS_MAIN(TestRetryPathProvider)
#include "test_retry_path_provider.moc"
