// The three-way merge of an edit with the server's newer text, and the review of a held edit.
#include "client/api_client.h"
#include "client/edit_review.h"
#include "client/three_way_merge.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::client;

// Data-driven Qt test: each *_data slot fills a table of named columns, and the matching slot runs
// once per row, reading those columns by name with QFETCH and QTEST.
class TestThreeWayMerge : public QObject
{
    Q_OBJECT

private slots:
    void merges_data();
    void merges();
    void reviewOfAHeldEdit_data();
    void reviewOfAHeldEdit();
};

void TestThreeWayMerge::merges_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<int>("conflicts");

    // The base has a heading, a blank line and four lines A to D, so changes in different places
    // can be kept apart by lines that neither side touched.
    const QString base = QStringLiteral("# T\n\nA\nB\nC\nD\n");
    QTest::newRow("nobody changed it") << base << base << base << base << 0;
    QTest::newRow("mine only") << base << QStringLiteral("# T\n\nA\nB mine\nC\nD\n") << base << QStringLiteral("# T\n\nA\nB mine\nC\nD\n") << 0;
    QTest::newRow("theirs only") << base << base << QStringLiteral("# T\n\nA\nC\nD\n") << QStringLiteral("# T\n\nA\nC\nD\n") << 0;
    QTest::newRow("apart: both taken") << base << QStringLiteral("# T\n\nA mine\nB\nC\nD\n") << QStringLiteral("# T\n\nA\nB\nC\nD theirs\n")
                                       << QStringLiteral("# T\n\nA mine\nB\nC\nD theirs\n") << 0;
    QTest::newRow("the same change on both sides") << base << QStringLiteral("# T\n\nA\nB2\nC\nD\n") << QStringLiteral("# T\n\nA\nB2\nC\nD\n")
                                                   << QStringLiteral("# T\n\nA\nB2\nC\nD\n") << 0;
    // When both sides change the same line differently, the server's line goes first between the
    // markers and the user's after it, and the row expects one conflict.
    QTest::newRow("one line changed both ways: marked")
        << base << QStringLiteral("# T\n\nA\nB mine\nC\nD\n") << QStringLiteral("# T\n\nA\nB theirs\nC\nD\n")
        << QStringLiteral("# T\n\nA\n<<<<<<< on the server\nB theirs\n=======\nB mine\n>>>>>>> yours\nC\nD\n") << 1;
    // Both sides add at the end of the base, and the expected result keeps the user's line before
    // the server's section without any conflict.
    QTest::newRow("a job's section and the user's line, both at the end")
        << base << QStringLiteral("# T\n\nA\nB\nC\nD\nE mine\n") << QStringLiteral("# T\n\nA\nB\nC\nD\n\n## Transcript\nspoken\n")
        << QStringLiteral("# T\n\nA\nB\nC\nD\nE mine\n\n## Transcript\nspoken\n") << 0;
    // The base has no final line break: mine only adds one and theirs only changes the first line,
    // so the clean merge takes both and gives "A2\nB\n".
    QTest::newRow("only a final line break gained") << QStringLiteral("A\nB") << QStringLiteral("A\nB\n") << QStringLiteral("A2\nB")
                                                    << QStringLiteral("A2\nB\n") << 0;
    // With a null base the two texts share nothing, so the whole of both lands in one marked block
    // and counts as one conflict.
    QTest::newRow("from nothing: all marked") << QString() << QStringLiteral("mine\n") << QStringLiteral("theirs\n")
                                              << QStringLiteral("<<<<<<< on the server\ntheirs\n=======\nmine\n>>>>>>> yours\n") << 1;
}

void TestThreeWayMerge::merges()
{
    QFETCH(QString, base);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    // markedMergeText renders the result with conflict markers written in, which is the form the
    // "merged" column holds.
    const MergeResult result = mergeThreeWays(base, mine, theirs);
    QTEST(markedMergeText(result), "merged");
    QTEST(result.conflicts, "conflicts");
}

void TestThreeWayMerge::reviewOfAHeldEdit_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<int>("conflicts");
    QTest::addColumn<bool>("mergeQueued");
    QTest::addColumn<QString>("merged");

    // Lines changed right next to each other are one place: "apart" keeps a line between.
    QTest::newRow("apart: the merge is queued") << QStringLiteral("x\nB\nC\n") << QStringLiteral("A\nB\ny\n") << false << 0 << true
                                                << QStringLiteral("x\nB\ny\n");
    // Even with a conflict, the review's merged text is the marked text, but no merged edit is
    // queued, so the user has to choose.
    QTest::newRow("both changed a line: the user chooses") << QStringLiteral("x\nB\nC\n") << QStringLiteral("y\nB\nC\n") << false << 1 << false
        << QStringLiteral("<<<<<<< on the server\ny\n=======\nx\n>>>>>>> yours\nB\nC\n");
    // A null server text stands for a draft the server no longer has; the review then keeps the
    // user's text unchanged as its merged text.
    QTest::newRow("the draft gone") << QStringLiteral("x\nB\nC\n") << QString() << true << 0 << false << QStringLiteral("x\nB\nC\n");
}

void TestThreeWayMerge::reviewOfAHeldEdit()
{
    QFETCH(QString, mine);
    QFETCH(QString, server);
    QFETCH(bool, gone);
    // Every row shares this base, and base_hash is derived from it with ApiClient::contentVersion,
    // so the held edit records what it was built on.
    const QString base = QStringLiteral("A\nB\nC\n");
    PendingAction held;
    held.type = QStringLiteral("saveDraft");
    held.payload = Json{{"filename", "F.md"}, {"content", sstr(mine)}, {"base_hash", sstr(ApiClient::contentVersion(base))},
                        {"base_content", sstr(base)}};
    // When the draft is gone, held.review is an empty Json; otherwise it carries the server's
    // content, which is what the review compares against.
    held.review = gone ? Json() : Json{{"content", sstr(server)}};
    const EditReview review = reviewOf(held);
    QCOMPARE(review.mine, mine);
    QCOMPARE(review.server, server);
    QCOMPARE(review.gone, gone);
    QTEST(review.conflicts, "conflicts");
    QTEST(review.merged, "merged");

    // mergedEditOf is expected to return an edit only for a clean merge; rows with a conflict or a
    // gone draft expect std::nullopt.
    const std::optional<PendingAction> queued = mergedEditOf(held);
    QFETCH(bool, mergeQueued);
    QCOMPARE(queued.has_value(), mergeQueued);
    // A row with nothing queued has no payload to check, so it ends here.
    if (!queued)
        return;
    QCOMPARE(queued->type, QStringLiteral("saveDraft"));
    QCOMPARE(jsonString(queued->payload, "filename"), QStringLiteral("F.md"));
    QCOMPARE(jsonString(queued->payload, "content"), review.merged);
    // Built on the server's text the review saw, so a still newer one is not overwritten either.
    QCOMPARE(jsonString(queued->payload, "base_hash"), ApiClient::contentVersion(server));
    QCOMPARE(jsonString(queued->payload, "base_content"), server);
}

QTEST_GUILESS_MAIN(TestThreeWayMerge)
#include "test_three_way_merge.moc"
