// Password hashes: the PBKDF2 form, the older SHA-256 form still accepted, and damaged values.
#include "common/secrets.h"
#include "users/password_hasher.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtTest>

using namespace murvel;
using namespace murvel::users;

namespace {
// Iteration count passed to every call as the current strength. Hashes made with kIterations / 2
// (500) count as weaker and are expected to report needsRehash when they match.
constexpr int kIterations = 1000;

// Builds the older stored form: the lower-case SHA-256 hex of salt, ':' and password, encoded as
// UTF-8, paired with the same salt. For salt "ab" and password "pw" the hashed text is "ab:pw".
StoredPassword legacyForm(const QString &password, const QString &salt)
{
    return {sha256Hex((salt + QLatin1Char(':') + password).toUtf8()), salt};
}
} // namespace

class TestPasswordHasher : public QObject
{
    Q_OBJECT

private slots:
    void newFormRoundTrip();
    void samePasswordGetsDifferentSalts();
    void verification_data();
    void verification();
    void asyncMatchesSync();
};

void TestPasswordHasher::newFormRoundTrip()
{
    const StoredPassword stored = hashPassword(QStringLiteral("correct horse"), kIterations);
    // The new form is four '$'-separated fields: scheme name, iteration count, base64 of the raw
    // salt and base64 of the derived key.
    const QStringList parts = stored.hash.split(QLatin1Char('$'));
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[0], QStringLiteral("pbkdf2_sha256"));
    QCOMPARE(parts[1], QString::number(kIterations));
    // The salt field of StoredPassword holds the same salt bytes as lower-case hex. 32 hex
    // characters means 16 raw bytes.
    QCOMPARE(QByteArray::fromBase64(parts[2].toLatin1()).toHex(), stored.salt.toLatin1());
    QCOMPARE(stored.salt.size(), 32);
    // The derived key is 32 bytes, the SHA-256 output size.
    QCOMPARE(QByteArray::fromBase64(parts[3].toLatin1()).size(), 32);

    const PasswordCheck good = verifyPassword(QStringLiteral("correct horse"), stored, kIterations);
    QVERIFY(good.matches);
    QVERIFY(!good.needsRehash);
    // verifyPassword compares exactly. A trailing space makes a different password, so any
    // trimming has to happen before it is called.
    QVERIFY(!verifyPassword(QStringLiteral("correct horse "), stored, kIterations).matches);
}

void TestPasswordHasher::samePasswordGetsDifferentSalts()
{
    const StoredPassword a = hashPassword(QStringLiteral("pw"), kIterations);
    const StoredPassword b = hashPassword(QStringLiteral("pw"), kIterations);
    // Each call draws a new salt, so one password gives two different salts and two different
    // hashes.
    QVERIFY(a.salt != b.salt);
    QVERIFY(a.hash != b.hash);
}

void TestPasswordHasher::verification_data()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("needsRehash");

    // A fixed 32-hex-character salt makes the older-form rows repeatable. The non-ASCII password
    // checks that both sides hash the same UTF-8 bytes.
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
    const StoredPassword legacy = legacyForm(QStringLiteral("héllo wörld"), salt);
    QTest::newRow("legacy, right password") << legacy.hash << salt << "héllo wörld" << true << true;
    QTest::newRow("legacy, wrong password") << legacy.hash << salt << "hello world" << false << true;
    // Same hash with an all-zero salt of the same length. The salt takes part in the older form,
    // so this must not match.
    QTest::newRow("legacy, other salt") << legacy.hash << QString(32, QLatin1Char('0')) << "héllo wörld"
                                        << false << true;

    // Hashed at half the current count (500). It still verifies, but it must be flagged for
    // rehashing.
    const StoredPassword weaker = hashPassword(QStringLiteral("pw"), kIterations / 2);
    QTest::newRow("fewer iterations than now") << weaker.hash << weaker.salt << "pw" << true << true;

    const StoredPassword current = hashPassword(QStringLiteral("pw"), kIterations);
    const QStringList parts = current.hash.split(QLatin1Char('$'));
    // Rebuilds the current hash with one '$' field replaced, giving one damaged variant per row
    // while the salt column stays valid.
    auto withPart = [&parts](int index, const QString &value) {
        QStringList changed = parts;
        changed[index] = value;
        return changed.join(QLatin1Char('$'));
    };
    QTest::newRow("unknown scheme") << withPart(0, QStringLiteral("md5")) << current.salt << "pw" << false << false;
    QTest::newRow("zero iterations") << withPart(1, QStringLiteral("0")) << current.salt << "pw" << false << false;
    QTest::newRow("text iterations") << withPart(1, QStringLiteral("many")) << current.salt << "pw" << false << false;
    // A count this large must be refused as invalid rather than computed.
    QTest::newRow("absurd iterations") << withPart(1, QStringLiteral("2000000000")) << current.salt << "pw" << false << false;
    QTest::newRow("bad salt base64") << withPart(2, QStringLiteral("*!*")) << current.salt << "pw" << false << false;
    // "AAAA" decodes to 3 bytes, not 32, so the key length check rejects it.
    QTest::newRow("short key") << withPart(3, QStringLiteral("AAAA")) << current.salt << "pw" << false << false;
    // Keeps only the first three fields, so the key is missing.
    QTest::newRow("missing part") << parts.mid(0, 3).join(QLatin1Char('$')) << current.salt << "pw" << false << false;
    QTest::newRow("empty hash") << QString() << current.salt << "pw" << false << false;
    QTest::newRow("upper-case hex is not the old form")
        << legacyForm(QStringLiteral("pw"), salt).hash.toUpper() << salt << "pw" << false << false;
}

void TestPasswordHasher::verification()
{
    QFETCH(QString, hash);
    QFETCH(QString, salt);
    QFETCH(QString, password);
    QFETCH(bool, matches);
    QFETCH(bool, needsRehash);
    // StoredPassword is built as {hash, salt} in that order.
    const PasswordCheck check = verifyPassword(password, StoredPassword{hash, salt}, kIterations);
    QCOMPARE(check.matches, matches);
    // needsRehash is compared only on a match, so the value in non-matching rows is never checked.
    if (matches)
        QCOMPARE(check.needsRehash, needsRehash);
}

void TestPasswordHasher::asyncMatchesSync()
{
    // A private pool for the async calls. QCoro::waitFor blocks until each task finishes.
    QThreadPool pool;
    const StoredPassword stored =
        QCoro::waitFor(hashPasswordAsync(&pool, QStringLiteral("pw"), kIterations));
    // A hash made on the pool must verify with the synchronous path, and the reverse is checked
    // next.
    QVERIFY(verifyPassword(QStringLiteral("pw"), stored, kIterations).matches);
    const PasswordCheck check =
        QCoro::waitFor(verifyPasswordAsync(&pool, QStringLiteral("pw"), stored, kIterations));
    QVERIFY(check.matches);
    QVERIFY(!QCoro::waitFor(verifyPasswordAsync(&pool, QStringLiteral("nope"), stored, kIterations)).matches);
}

QTEST_GUILESS_MAIN(TestPasswordHasher)
#include "test_password_hasher.moc"
