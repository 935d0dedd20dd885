// Tokens, identifiers and secret handling.
#include "common/secrets.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace murvel;

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void tokenIs43UrlSafeCharacters();
    void uuidIsVersion4();
    void constantTimeEquality_data();
    void constantTimeEquality();
    void maskShowsOnlyThePrefix();
};

void TestSecrets::tokenIs43UrlSafeCharacters()
{
    // 43 characters from the URL-safe base64 alphabet with no padding; all 200 tokens must differ,
    // so the set ends with 200 entries.
    static const QRegularExpression form("^[A-Za-z0-9_-]{43}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString token = generateToken();
        QVERIFY2(form.match(token).hasMatch(), qPrintable(token));
        seen.insert(token);
    }
    QCOMPARE(seen.size(), 200);
}

void TestSecrets::uuidIsVersion4()
{
    // Lowercase hex with version digit 4 and a variant digit from 8 to b.
    static const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 100; ++i) {
        const QString id = generateUuid4();
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
    }
}

void TestSecrets::constantTimeEquality_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << "abc" << "abc" << true;
    QTest::newRow("different last") << "abc" << "abd" << false;
    // A shorter string is unequal even when it is a prefix of the other, and two empty strings are
    // equal.
    QTest::newRow("prefix") << "abc" << "ab" << false;
    QTest::newRow("empty and empty") << "" << "" << true;
    QTest::newRow("empty and text") << "" << "a" << false;
    QTest::newRow("case") << "Token" << "token" << false;
}

void TestSecrets::constantTimeEquality()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QCOMPARE(constantTimeEquals(a, b), equal);
}

void TestSecrets::maskShowsOnlyThePrefix()
{
    // Only the first eight characters are kept, followed by "..."; a secret shorter than that is
    // shown whole, followed by "...".
    QCOMPARE(maskSecret("abcdefghijkl"), QString("abcdefgh..."));
    QCOMPARE(maskSecret("abc"), QString("abc..."));
}

QTEST_GUILESS_MAIN(TestSecrets)
#include "test_secrets.moc"
