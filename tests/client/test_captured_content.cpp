// Where a capture's text goes in the draft the server made from its template.
#include "client/captured_content.h"

#include <QtTest>

using murvel::client::placeCapturedContent;

class TestCapturedContent : public QObject
{
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void placingTwiceAddsTheTextOnce_data() { placement_data(); }
    void placingTwiceAddsTheTextOnce();
};

void TestCapturedContent::placement_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("placed");
    // head stands for the template's header lines; every row that uses it expects the captured
    // text after the header, a blank line apart from it, and before the first "## " section.
    const QString head = QStringLiteral("# Idea\n**Date:** 2026-12-17\n**Status:** Draft\n**Tags:** a, b\n");
    QTest::newRow("before the first section") << head + "\n## The Pitch\n*One sentence summary.*\n" << "my notes"
                                              << head + "\nmy notes\n\n## The Pitch\n*One sentence summary.*\n";
    QTest::newRow("several lines") << head + "\n## A\n" << "line 1\nline 2" << head + "\nline 1\nline 2\n\n## A\n";
    // Even with no blank line between the header and the first section, the expected result has
    // one blank line on each side of the placed text.
    QTest::newRow("no blank line before the section") << head + "## A\nx\n\n## B\n" << "notes"
                                                      << head + "\nnotes\n\n## A\nx\n\n## B\n";
    QTest::newRow("no sections") << head << "notes" << head + "\nnotes\n";
    // Without a final line break, the expected result adds one after the draft, then one blank
    // line, then the text ending in its own line break.
    QTest::newRow("no sections, no final line break") << "# Idea" << "notes" << "# Idea\n\nnotes\n";
    QTest::newRow("empty draft") << "" << "notes" << "notes\n";
    // Empty content leaves the draft exactly as it was.
    QTest::newRow("nothing to place") << head + "\n## A\n" << "" << head + "\n## A\n";
    // "Draft" already appears in the status line and in section A, yet it is still placed, so text
    // found elsewhere in the template does not count as already placed.
    QTest::newRow("text that the template also holds") << head + "\n## A\nDraft\n" << "Draft"
                                                        << head + "\nDraft\n\n## A\nDraft\n";
    // A "## " line inside the captured text is not taken as the place to insert; the text still
    // goes before the draft's own first section.
    QTest::newRow("text with its own sections") << head + "\n## A\n" << "## Mine\nwords"
                                                << head + "\n## Mine\nwords\n\n## A\n";
}

void TestCapturedContent::placement()
{
    QFETCH(QString, draft);
    QFETCH(QString, content);
    QTEST(placeCapturedContent(draft, content), "placed");
}

void TestCapturedContent::placingTwiceAddsTheTextOnce()
{
    QFETCH(QString, draft);
    QFETCH(QString, content);
    const QString once = placeCapturedContent(draft, content);
    // Placing the same content into the result of a first placement must give back that result
    // unchanged.
    QCOMPARE(placeCapturedContent(once, content), once);
}

QTEST_GUILESS_MAIN(TestCapturedContent)
#include "test_captured_content.moc"
