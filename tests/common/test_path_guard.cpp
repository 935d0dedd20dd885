// Containment of request-built paths, including symbolic links that point outside.
#include "common/path_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;

// The fixture is built once for the test case: base, a sibling base2 whose path starts with base's
// text, and outside; base/escape links to outside and base/alias links to base/idea.
class TestPathGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void containment_data();
    void containment();
    void linkInsidePointingOutsideIsRefused();
    void linkToBaseItselfIsAccepted();

private:
    // The whole tree is removed with the temporary directory when the test object is destroyed.
    QTemporaryDir m_root;
    QString m_base;
};

void TestPathGuard::initTestCase()
{
    m_base = m_root.path() + "/base";
    QDir().mkpath(m_base + "/idea/original");
    QDir().mkpath(m_root.path() + "/base2");
    QDir().mkpath(m_root.path() + "/outside");
    QFile::link(m_root.path() + "/outside", m_base + "/escape");
    QFile::link(m_base + "/idea", m_base + "/alias");
}

void TestPathGuard::containment_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("inside");
    QTest::newRow("plain file") << "idea/original/a.mp4" << true;
    QTest::newRow("not yet existing") << "new/deeper/file.txt" << true;
    QTest::newRow("base itself") << "" << true;
    QTest::newRow("dot segments staying inside") << "idea/../idea/a" << true;
    QTest::newRow("parent") << ".." << false;
    QTest::newRow("parent traversal") << "../../etc/passwd" << false;
    // The sibling's path starts with the same characters as base, so this row expects the guard to
    // compare whole path segments rather than plain text.
    QTest::newRow("sibling sharing a prefix") << "../base2/x" << false;
    QTest::newRow("absolute path") << "/etc/passwd" << false;
    QTest::newRow("deep traversal") << "idea/../../outside/x" << false;
    QTest::newRow("NUL byte") << QString("idea/a") + QChar(0) + "b" << false;
    QTest::newRow("link to outside") << "escape/x.txt" << false;
    QTest::newRow("link to outside itself") << "escape" << false;
    QTest::newRow("link staying inside") << "alias/original" << true;
    // No percent-decoding is expected, so "%2e%2e" is just a folder name inside base.
    QTest::newRow("percent-encoded dots stay literal") << "%2e%2e/x" << true;
}

void TestPathGuard::containment()
{
    QFETCH(QString, relative);
    QFETCH(bool, inside);
    // Any accepted path must also pass isInsideDirectory, so the two functions agree.
    const auto result = containedPath(m_base, relative);
    QCOMPARE(result.has_value(), inside);
    if (result)
        QVERIFY(isInsideDirectory(m_base, *result));
}

void TestPathGuard::linkInsidePointingOutsideIsRefused()
{
    QVERIFY(!isInsideDirectory(m_base, m_base + "/escape/file"));
    // Once the link is followed, the same path lies inside outside, so isInsideDirectory judges by
    // where the path really leads.
    QVERIFY(isInsideDirectory(m_root.path() + "/outside", m_base + "/escape/file"));
}

void TestPathGuard::linkToBaseItselfIsAccepted()
{
    // The base may itself be reached through a link (a data folder on another disk).
    const QString linkedBase = m_root.path() + "/linked-base";
    QVERIFY(QFile::link(m_base, linkedBase));
    QVERIFY(containedPath(linkedBase, "idea/original/a").has_value());
    // With the base reached through a link, a link inside it that points outside is still refused.
    QVERIFY(!containedPath(linkedBase, "escape/a").has_value());
}

QTEST_GUILESS_MAIN(TestPathGuard)
#include "test_path_guard.moc"
