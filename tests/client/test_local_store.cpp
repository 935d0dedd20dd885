// The local cache, the pending-action queue with its keys, and the dead-action box.
#include "client/local_store.h"
#include "common/console.h"

#include <QCoro/QCoroTask>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::client;

namespace {
PendingAction capture(const QString &title)
{
    PendingAction action;
    action.type = QStringLiteral("createDraft");
    action.payload = Json{{"title", sstr(title)}, {"tags", ""}, {"content", "body"}};
    return action;
}
} // namespace

class TestLocalStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void storedFormOfAnAction();
    void readingBack_data();
    void readingBack();
    void keysOfTheSameMicrosecondStayUniqueAndOrdered();
    void requestIdAndReviewAreKept_data();
    void requestIdAndReviewAreKept();
    void unreadableEntriesAreSkippedButCounted();
    void cachesReadBackAndFallBackToEmpty();
    void deadActionsCanBeListedRetriedAndRemoved();
    void initOpensEveryBoxOnceAndSurvivesReopen();
    void draftsListingTextIsCachedOnceAndReadBack();
    void unopenableDraftsBoxMeansNoCache();

private:
    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<LocalStore> m_store;
};

void TestLocalStore::init()
{
    m_docs = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<LocalStore>();
    // Each test gets a fresh store in its own temporary documents directory.
    m_store->init(m_docs->path());
}

void TestLocalStore::cleanup()
{
    // The store is released first, so its boxes are closed before the directory is removed.
    m_store.reset();
    m_docs.reset();
}

void TestLocalStore::storedFormOfAnAction()
{
    PendingAction action = capture(QStringLiteral("Idea"));
    action.createdAt = QDateTime(QDate(2026, 12, 17), QTime(1, 2, 3, 456));
    // With createdAt fixed, the dump is exact: fields in this order, fail_count 0 and last_error
    // null while unset.
    QCOMPARE(QString::fromStdString(action.toMap().dump()),
             QStringLiteral("{\"type\":\"createDraft\",\"payload\":{\"title\":\"Idea\",\"tags\":\"\",\"content\":\"body\"},"
                            "\"created_at\":\"2026-12-17T01:02:03.456\",\"fail_count\":0,\"last_error\":null}"));
    // toString shows only the type and the timestamp to the millisecond.
    QCOMPARE(action.toString(), QStringLiteral("PendingAction(createDraft, 2026-12-17T01:02:03.456)"));
}

void TestLocalStore::readingBack_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("failCount");
    QTest::addColumn<QString>("lastError");

    // This row's timestamp has six fractional digits; the test checks only that it reads as a
    // valid time.
    QTest::newRow("full") << QByteArray(R"({"type":"ingest","payload":{"url":"u"},"created_at":"2026-01-02T03:04:05.123456","fail_count":3,"last_error":"boom"})")
                          << true << "ingest" << 3 << "boom";
    // A missing or null type reads as "unknown" and a missing fail count as 0; the bad-date row
    // still yields a valid createdAt, as readingBack checks.
    QTest::newRow("empty object") << QByteArray("{}") << true << "unknown" << 0 << QString();
    QTest::newRow("null type") << QByteArray(R"({"type":null})") << true << "unknown" << 0 << QString();
    QTest::newRow("bad date") << QByteArray(R"({"type":"ingest","created_at":"yesterday"})") << true << "ingest" << 0 << QString();
    // A field that is present but of the wrong JSON type makes fromMap throw std::runtime_error,
    // and so does a top level that is not an object.
    QTest::newRow("type not text") << QByteArray(R"({"type":5})") << false << "" << 0 << QString();
    QTest::newRow("payload not object") << QByteArray(R"({"type":"ingest","payload":[1]})") << false << "" << 0 << QString();
    QTest::newRow("fail count as text") << QByteArray(R"({"type":"ingest","fail_count":"2"})") << false << "" << 0 << QString();
    QTest::newRow("error not text") << QByteArray(R"({"type":"ingest","last_error":{}})") << false << "" << 0 << QString();
    QTest::newRow("array") << QByteArray("[]") << false << "" << 0 << QString();
}

void TestLocalStore::readingBack()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, readable);
    // Every row holds valid JSON, so the parse result is dereferenced directly.
    const Json map = *parseJson(stored);
    try {
        const PendingAction action = PendingAction::fromMap(map, QStringLiteral("action_1"));
        // Reaching this line on a row marked unreadable fails the test.
        QVERIFY(readable);
        QFETCH(QString, type);
        QFETCH(int, failCount);
        QFETCH(QString, lastError);
        // The key is the one passed to fromMap, not a field of the map.
        QCOMPARE(action.key.value(), QStringLiteral("action_1"));
        QCOMPARE(action.type, type);
        QCOMPARE(action.failCount, failCount);
        QCOMPARE(action.lastError.value_or(QString()), lastError);
        QVERIFY(action.createdAt.isValid());
        QVERIFY(action.payload.is_object());
    } catch (const std::runtime_error &) {
        QVERIFY(!readable);
    }
}

void TestLocalStore::requestIdAndReviewAreKept_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<bool>("needsReview");
    QTest::addColumn<QString>("serverText");

    // Entries without request_id or review still read, so actions stored before these fields
    // existed stay usable.
    QTest::newRow("older entry without them") << QByteArray(R"({"type":"createDraft","payload":{"title":"t"},"fail_count":0,"last_error":null})")
                                              << true << QString() << false << QString();
    QTest::newRow("request id") << QByteArray(R"({"type":"createDraft","request_id":"abc-1"})") << true << "abc-1" << false << QString();
    // review's "current" object is kept as action.review, which is why the content is read
    // directly from it below.
    QTest::newRow("held for review") << QByteArray(R"({"type":"saveDraft","review":{"current":{"content":"newer"}}})")
                                     << true << QString() << true << "newer";
    // A null "current" still marks the action as held for review, and reads as empty server text.
    QTest::newRow("held, the draft gone") << QByteArray(R"({"type":"saveDraft","review":{"current":null}})") << true << QString() << true << QString();
    // A null review counts as no review at all.
    QTest::newRow("null review") << QByteArray(R"({"type":"saveDraft","review":null})") << true << QString() << false << QString();
    QTest::newRow("request id not text") << QByteArray(R"({"type":"ingest","request_id":7})") << false << QString() << false << QString();
    QTest::newRow("review not an object") << QByteArray(R"({"type":"saveDraft","review":"x"})") << false << QString() << false << QString();
}

void TestLocalStore::requestIdAndReviewAreKept()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, readable);
    PendingAction action;
    try {
        action = PendingAction::fromMap(*parseJson(stored), QStringLiteral("action_1"));
    } catch (const std::runtime_error &) {
        QVERIFY(!readable);
        return;
    }
    QVERIFY(readable);
    QFETCH(QString, requestId);
    QFETCH(bool, needsReview);
    QFETCH(QString, serverText);
    QCOMPARE(action.requestId.value_or(QString()), requestId);
    QCOMPARE(action.needsReview(), needsReview);
    // The object check lets the case where the draft is gone, with review holding null, read as
    // empty text.
    if (needsReview)
        QCOMPARE(jsonString(action.review->is_object() ? *action.review : Json::object(), "content"), serverText);
    // Written back and read again through the store, nothing changes; an action without them
    // is stored as before.
    const QString key = m_store->enqueue(action);
    const PendingAction back = m_store->getPendingActions().at(0);
    QCOMPARE(back.key.value(), key);
    QCOMPARE(back.requestId, action.requestId);
    QCOMPARE(back.review, action.review);
    // request_id and review are written only when they are set.
    QCOMPARE(back.toMap().contains("request_id"), !requestId.isEmpty());
    QCOMPARE(back.toMap().contains("review"), needsReview);
}

void TestLocalStore::keysOfTheSameMicrosecondStayUniqueAndOrdered()
{
    // A fake clock fixed at one value makes every enqueue below see the same microsecond.
    qint64 now = 1765000000000000;
    m_store->setMicrosClock([&now] { return now; });
    QSignalSpy changed(m_store.get(), &LocalStore::queueChanged);
    QStringList keys;
    for (int i = 0; i < 4; ++i)
        keys << m_store->enqueue(capture(QStringLiteral("idea %1").arg(i)));
    now += 2; // lands on a key already taken
    keys << m_store->enqueue(capture(QStringLiteral("idea 4")));

    // Keys are "action_" plus the microsecond, and a taken key moves to the next free value: four
    // enqueues at ...000 get ...000 to ...003, and the fifth, at ...002, passes the taken ...002
    // and ...003 and gets ...004.
    QCOMPARE(keys.first(), QStringLiteral("action_1765000000000000"));
    QCOMPARE(keys.last(), QStringLiteral("action_1765000000000004"));
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 5);
    QCOMPARE(m_store->pendingCount(), 5);
    // Each enqueue emits queueChanged once.
    QCOMPARE(changed.count(), 5);
    // The listing follows key order, which here is also the order of enqueueing.
    const auto actions = m_store->getPendingActions();
    QCOMPARE(int(actions.size()), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(actions[size_t(i)].key.value(), keys[i]);
        QCOMPARE(jsonString(actions[size_t(i)].payload, "title"), QStringLiteral("idea %1").arg(i));
    }
}

void TestLocalStore::unreadableEntriesAreSkippedButCounted()
{
    const QString good = m_store->enqueue(capture(QStringLiteral("ok")));
    // The store is closed so the queue box can be opened directly to plant entries, since only one
    // holder can have the box open.
    m_store->close();
    {
        Box queue(QDir(m_docs->path()).filePath(QStringLiteral("murvelbox_local")), QStringLiteral("pending_actions"));
        // The "action_0…" keys sort before the timestamp key of the good entry.
        queue.put(QStringLiteral("action_0a"), QStringLiteral("not json"));
        queue.put(QStringLiteral("action_0b"), QStringLiteral(R"({"type":7})"));
        queue.put(QStringLiteral("action_0c"), QStringLiteral("{}"));
    }
    m_store = std::make_unique<LocalStore>();
    m_store->init(m_docs->path());
    const auto actions = m_store->getPendingActions();
    // Text that is not JSON and an entry whose type is a number are left out of the listing, while
    // "{}" reads as an action of unknown type.
    QCOMPARE(int(actions.size()), 2);
    QCOMPARE(actions[0].key.value(), QStringLiteral("action_0c"));
    QCOMPARE(actions[0].type, QStringLiteral("unknown"));
    QCOMPARE(actions[1].key.value(), good);
    // pendingCount counts all four stored entries, including the two that cannot be read.
    QCOMPARE(m_store->pendingCount(), 4);
}

void TestLocalStore::cachesReadBackAndFallBackToEmpty()
{
    // With nothing cached, the has-check is false and the getters return an empty array or object.
    QVERIFY(!m_store->hasCachedDrafts());
    QCOMPARE(m_store->getCachedDrafts(), Json::array());
    QCOMPARE(m_store->getCachedStats(), Json::object());

    m_store->cacheDrafts(Json::array());
    QVERIFY(m_store->hasCachedDrafts()); // an empty list counts as present
    m_store->cacheStats(Json{{"total_drafts", 3}});
    QCOMPARE(m_store->getCachedStats(), (Json{{"total_drafts", 3}}));
    m_store->cacheJobs(Json::array({Json{{"id", 1}}}));
    QCOMPARE(m_store->getCachedJobs().size(), size_t(1));

    // A stats cache holding an array, or text that is not JSON, reads as empty.
    m_store->cacheStats(Json::array({1, 2}));
    // hasCachedStats reports the stored entry even though the getter rejects its shape.
    QVERIFY(m_store->hasCachedStats());
    QCOMPARE(m_store->getCachedStats(), Json::object());
    m_store->cacheJobs(Json{{"not", "a list"}});
    QCOMPARE(m_store->getCachedJobs(), Json::array());
}

void TestLocalStore::deadActionsCanBeListedRetriedAndRemoved()
{
    const QString first = m_store->enqueue(capture(QStringLiteral("one")));
    const QString second = m_store->enqueue(capture(QStringLiteral("two")));
    auto actions = m_store->getPendingActions();
    // These changes are made on the copy; moveToDead stores the copy's values in the dead box.
    actions[0].failCount = 5;
    actions[0].lastError = QStringLiteral("API error 500: x");
    QSignalSpy changed(m_store.get(), &LocalStore::queueChanged);

    m_store->moveToDead(actions[0]);
    // A single move emits queueChanged once.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_store->pendingCount(), 1);
    QCOMPARE(m_store->deadCount(), 1);
    const auto dead = m_store->getDeadActions();
    QCOMPARE(dead[0].key.value(), first);
    QCOMPARE(dead[0].failCount, 5);
    QCOMPARE(dead[0].lastError.value(), QStringLiteral("API error 500: x"));

    // retryDead puts the action back under its original key, so it sorts before second again, with
    // failCount reset to 0.
    m_store->retryDead(first);
    QCOMPARE(m_store->deadCount(), 0);
    const auto again = m_store->getPendingActions();
    QCOMPARE(int(again.size()), 2);
    QCOMPARE(again[0].key.value(), first); // back in its place in the queue
    QCOMPARE(again[0].failCount, 0);
    QCOMPARE(again[1].key.value(), second);

    // removeDead deletes the action without returning it to the queue.
    m_store->moveToDead(again[1]);
    m_store->removeDead(second);
    QCOMPARE(m_store->deadCount(), 0);
    QCOMPARE(m_store->pendingCount(), 1);
}

void TestLocalStore::initOpensEveryBoxOnceAndSurvivesReopen()
{
    const QString key = m_store->enqueue(capture(QStringLiteral("kept")));
    m_store->cacheDrafts(Json::array({Json{{"filename", "A.md"}}}));
    m_store->init(QStringLiteral("/nonexistent")); // a second call does nothing
    QCOMPARE(m_store->directory(), QDir(m_docs->path()).filePath(QStringLiteral("murvelbox_local")));
    m_store->close();
    // After close, any access throws.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_store->pendingCount());

    LocalStore reopened;
    reopened.init(m_docs->path());
    QCOMPARE(reopened.getPendingActions()[0].key.value(), key);
    QCOMPARE(reopened.getCachedDrafts()[0]["filename"], "A.md");
    // Each of the five boxes is a file named after it with ".box" added.
    for (const char *name : {"drafts_cache", "stats_cache", "jobs_cache", "pending_actions", "dead_actions"})
        QVERIFY(QFile::exists(QDir(reopened.directory()).filePath(QLatin1String(name) + QStringLiteral(".box"))));
}

// The listing's text is written and read on the drafts worker; the same listing again only
// updates the time, not megabytes of text.
void TestLocalStore::draftsListingTextIsCachedOnceAndReadBack()
{
    const QString boxFile = QDir(m_store->directory()).filePath(QStringLiteral("drafts_cache.box"));
    // The title of about 4000 bytes makes a second full write show up as growth far beyond the
    // 200-byte limit checked below.
    const QByteArray first = R"([{"filename":"A.md","title":")" + QByteArray(4000, 'a') + R"("}])";
    m_store->cacheDraftsText(first);
    // cachedDraftsLater reads on the drafts worker and gives nullopt when there is no drafts
    // cache.
    std::optional<Json> cached = QCoro::waitFor(m_store->cachedDraftsLater());
    QVERIFY(cached);
    QCOMPARE((*cached)[0]["filename"], "A.md");
    const qint64 afterFirst = QFileInfo(boxFile).size();

    // The same text a second time updates only the time.
    m_store->cacheDraftsText(first);
    QVERIFY(m_store->hasCachedDrafts());
    QVERIFY(QFileInfo(boxFile).size() - afterFirst < 200);

    m_store->cacheDraftsText(R"([{"filename":"B.md"}])");
    QCOMPARE(m_store->getCachedDrafts()[0]["filename"], "B.md");
    m_store->cacheDraftsText(first); // a change back is written again
    QCOMPARE(m_store->getCachedDrafts()[0]["filename"], "A.md");

    // Releasing the store closes its boxes before the same directory is opened again.
    m_store.reset();
    LocalStore reopened;
    reopened.init(m_docs->path());
    cached = QCoro::waitFor(reopened.cachedDraftsLater());
    QVERIFY(cached);
    // The long title is read back in full after reopening.
    QCOMPARE((*cached)[0]["title"].get<std::string>().size(), size_t(4000));
}

// The drafts box opens on its worker: when it cannot be opened the rest of the store works,
// there is no drafts cache, and the console says why.
void TestLocalStore::unopenableDraftsBoxMeansNoCache()
{
    // The fixture's store is released so its boxes are closed before the drafts box file is
    // replaced.
    m_store.reset();
    QStringList console;
    // The previous sink is kept so it can be restored at the end.
    const ConsoleSink before = setConsoleSink([&console](const QString &line) { console << line; });
    const QString boxFile = QDir(m_docs->path()).filePath(QStringLiteral("murvelbox_local/drafts_cache.box"));
    // A directory put in place of the box file makes the drafts box impossible to open.
    QVERIFY(QFile::remove(boxFile) && QDir().mkpath(boxFile));
    LocalStore store;
    store.init(m_docs->path());
    // A write to the drafts cache that could not be opened is dropped without throwing.
    store.cacheDraftsText("[]");
    QVERIFY(!store.hasCachedDrafts());
    QCOMPARE(store.getCachedDrafts(), Json::array());
    QVERIFY(!QCoro::waitFor(store.cachedDraftsLater()));
    // The queue box still works after the drafts box failed.
    QVERIFY(!store.enqueue(capture(QStringLiteral("kept"))).isEmpty());
    QCOMPARE(store.pendingCount(), 1);
    // The message comes from the drafts worker, so it is polled for rather than checked at once.
    QTRY_VERIFY(!console.filter(QStringLiteral("Drafts cache")).isEmpty());
    setConsoleSink(before);
}

QTEST_GUILESS_MAIN(TestLocalStore)
#include "test_local_store.moc"
