// The dead-letter queue on a real ledger file, driven by an injected clock: scheduling and backoff,
// permanent failures and the user's retry and dismissal, counts, and sharing the file with the ledger.
#include "common/console.h"
#include "sync/dead_letter_queue.h"
#include "sync/sync_ledger.h"
#include "sync/sync_time.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::sync;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Parses an ISO timestamp with milliseconds into a system_clock point through milliseconds since
// the epoch. The millisecond part survives, so the tests can reason about the one-millisecond
// boundaries the queue keeps.
system_clock::time_point timeOf(const char *iso)
{
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    Q_ASSERT(time.isValid());
    return system_clock::time_point(milliseconds(time.toMSecsSinceEpoch()));
}

// Members initialise in declaration order. The temp dir exists before the path is built, and the
// console sink is in place before the queue is constructed, so every queue message lands in the
// console list. Tests move the queue's clock by assigning to the time member.
struct DlqFixture
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("sync_ledger.db"));
    system_clock::time_point time = timeOf("2026-03-01T09:13:02.120Z");
    QStringList console;
    // setConsoleSink hands back the sink it replaces, and it is kept so the destructor can
    // reinstall it. The new sink appends each line to console.
    ConsoleSink previous = setConsoleSink([this](const QString &line) { console << line; });
    // The clock lambda reads time on every call, so it must be declared after time and console.
    // Any later change to f.time is seen by the queue at once.
    DeadLetterQueue queue{path, [this] { return time; }};

    // Restoring the old sink matters because the installed lambda captures this, which is gone
    // once the fixture is destroyed.
    ~DlqFixture() { setConsoleSink(previous); }

    // Enqueues with a fixed action, device, entity type, error and metadata, so only the entity id
    // varies. In a fresh file the first call returns 1, the next 2, and so on.
    qint64 enqueue(const QString &entityId = QStringLiteral("IDEA.md"))
    {
        return queue.enqueue("push:update", "peer-b", entityId, "draft", "timeout",
                             Json{{"seq", 7}, {"action", "update"}});
    }

    // Reduces getRetryable at the current fixture time to a list of ids, so checks state only
    // which rows are due.
    QList<qint64> retryableIds()
    {
        QList<qint64> ids;
        for (const DeadLetterEntry &entry : queue.getRetryable())
            ids << entry.id;
        return ids;
    }

    // One column of one row, read through a connection of its own.
    QString column(qint64 id, const char *name)
    {
        // A separate read-only connection shows what the queue has actually written to the file,
        // not anything held in the queue object.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        // Column names cannot be bound as parameters, so the name is spliced into the SQL and only
        // the id is bound.
        SQLite::Statement query(db, std::string("SELECT ") + name + " FROM dead_letter_queue WHERE id = ?");
        query.bind(1, int64_t(id));
        // The "<no row>" and "<null>" markers keep a deleted row and a NULL column apart from an
        // empty string.
        if (!query.executeStep())
            return QStringLiteral("<no row>");
        return query.getColumn(0).isNull() ? QStringLiteral("<null>") : qstr(query.getColumn(0).getString());
    }
};

// The exact getCounts shape with every status at zero. Comparing dump() output checks key order
// and values together.
Json zeroCounts()
{
    return Json{{"pending", 0}, {"retrying", 0}, {"permanent_failure", 0}, {"total", 0}};
}

} // namespace

// Each slot builds its own temp directory and queue, so the cases do not depend on one another.
class TestDeadLetterQueue : public QObject
{
    Q_OBJECT

private slots:
    void enqueueStoresAndAnnounces();
    void notRetryableForFirstThirtySeconds();
    void backoffUntilPermanentFailure();
    void userRetryAndDismissOnlyTouchPermanentFailures();
    void retryPassRowUpdates();
    void countsWithNoRows();
    void countsByStatus();
    void permanentFailuresNewestFirst();
    void sharesTheFileWithTheLedger();
    void nullColumnsReadAsDefaults();
    void systemClockWhenNoneIsGiven();
};

void TestDeadLetterQueue::enqueueStoresAndAnnounces()
{
    DlqFixture f;
    // The first row in an empty file gets id 1, and one line is logged with the action, type:id,
    // error and id.
    QCOMPARE(f.enqueue(), 1);
    QCOMPARE(f.console, QStringList{"[DLQ] Enqueued failed push:update on draft:IDEA.md (error: timeout, id: 1)"});

    // A new entry only becomes due 30 seconds after its creation, so time moves forward before the
    // read.
    f.time += 30s;
    const QList<DeadLetterEntry> entries = f.queue.getRetryable();
    QCOMPARE(entries.size(), 1);
    // next_retry_at equals created_at plus 30 s, stored with six fractional digits and a Z. The
    // metadata Json is kept as serialized text with its keys in insertion order.
    const Json expected = {{"id", 1},
                           {"device_id", "peer-b"},
                           {"entity_type", "draft"},
                           {"entity_id", "IDEA.md"},
                           {"action", "push:update"},
                           {"metadata", R"({"seq":7,"action":"update"})"},
                           {"error", "timeout"},
                           {"retry_count", 0},
                           {"next_retry_at", "2026-03-01T09:13:32.120000Z"},
                           {"created_at", "2026-03-01T09:13:02.120000Z"},
                           {"status", "pending"}};
    QCOMPARE(entries[0].toJson().dump(), expected.dump());
    // A row that was never retried has a NULL last_retry_at.
    QCOMPARE(f.column(1, "last_retry_at"), QStringLiteral("<null>"));
}

void TestDeadLetterQueue::notRetryableForFirstThirtySeconds()
{
    DlqFixture f;
    f.enqueue();
    QCOMPARE(f.retryableIds(), QList<qint64>{});
    // At 29.999 s nothing is due, and at exactly 30 s the row is, so the due check includes
    // equality.
    f.time += 29999ms;
    QCOMPARE(f.retryableIds(), QList<qint64>{});
    f.time += 1ms;
    QCOMPARE(f.retryableIds(), QList<qint64>{1});
}

void TestDeadLetterQueue::backoffUntilPermanentFailure()
{
    DlqFixture f;
    f.enqueue();
    f.time += 30s;
    // Clearing the console here leaves only the seven scheduling lines for the count below.
    f.console.clear();

    // The delay after the nth markRetrying starts at 60 s and doubles through 1920 s. The seventh
    // delay is 3600 s rather than the doubled 3840 s.
    const seconds delays[] = {60s, 120s, 240s, 480s, 960s, 1920s, 3600s};
    for (int n = 1; n <= 7; ++n) {
        // Each attempt happens exactly when the row became due, so attemptAt is the previous due
        // time.
        const auto attemptAt = f.time;
        f.queue.markRetrying(1);
        const auto due = attemptAt + delays[n - 1];
        QCOMPARE(f.column(1, "status"), QStringLiteral("retrying"));
        QCOMPARE(f.column(1, "retry_count"), QString::number(n));
        QCOMPARE(f.column(1, "next_retry_at"), isoTimestamp(due));
        QCOMPARE(f.column(1, "last_retry_at"), isoTimestamp(attemptAt));

        // One millisecond before due the row is not retryable, and at due it is. That is the same
        // inclusive boundary as the first 30 seconds.
        f.time = due - 1ms;
        QCOMPARE(f.retryableIds(), QList<qint64>{});
        f.time = due;
        QCOMPARE(f.retryableIds(), QList<qint64>{1});
    }
    QCOMPARE(f.console.size(), 7);
    // Retry 1 is due at start + 30 s + 60 s, 90 s after the start. The console shows it with a
    // space separator and millisecond precision, unlike the stored column.
    QCOMPARE(f.console[0], QStringLiteral("[DLQ] Entry 1 retry 1 scheduled for 2026-03-01 09:14:32.120Z"));
    QVERIFY(f.console[6].startsWith(QStringLiteral("[DLQ] Entry 1 retry 7 scheduled for ")));

    // The eighth call does not schedule another retry. It sets permanent_failure with retry_count
    // 8 and stamps last_retry_at with the current time.
    f.queue.markRetrying(1);
    QCOMPARE(f.console.last(), QStringLiteral("[DLQ] Entry 1 moved to permanent failure after 8 retries"));
    QCOMPARE(f.column(1, "status"), QStringLiteral("permanent_failure"));
    QCOMPARE(f.column(1, "retry_count"), QStringLiteral("8"));
    QCOMPARE(f.column(1, "last_retry_at"), isoTimestamp(f.time));
    // Even a year later a permanent failure is not returned as retryable, whatever its
    // next_retry_at says.
    f.time += 24h * 365;
    QCOMPARE(f.retryableIds(), QList<qint64>{});
    const QList<DeadLetterEntry> failures = f.queue.getPermanentFailures();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].retryCount, 8);

    // A user retry resets the count to 0, empties the error and sets pending with only a 5 s delay
    // instead of 30 s.
    f.queue.retry(1);
    QCOMPARE(f.console.last(), QStringLiteral("[DLQ] Entry 1 reset for retry by user"));
    QCOMPARE(f.column(1, "status"), QStringLiteral("pending"));
    QCOMPARE(f.column(1, "retry_count"), QStringLiteral("0"));
    // QString() rather than "<null>" means the error is stored as an empty string, not NULL.
    QCOMPARE(f.column(1, "error"), QString());
    QCOMPARE(f.column(1, "next_retry_at"), isoTimestamp(f.time + 5s));
    QCOMPARE(f.queue.getPermanentFailures().size(), 0);
    f.time += 4999ms;
    QCOMPARE(f.retryableIds(), QList<qint64>{});
    f.time += 1ms;
    QCOMPARE(f.retryableIds(), QList<qint64>{1});

    // A missing row changes nothing and says nothing.
    const qsizetype lines = f.console.size();
    // Id 42 was never enqueued.
    f.queue.markRetrying(42);
    QCOMPARE(f.console.size(), lines);
}

void TestDeadLetterQueue::userRetryAndDismissOnlyTouchPermanentFailures()
{
    DlqFixture f;
    f.enqueue();
    // On a pending row, retry and dismiss both still log (mid(1) skips the enqueue line) but leave
    // the row untouched.
    f.queue.retry(1);
    f.queue.dismiss(1);
    QCOMPARE(f.console.mid(1), (QStringList{"[DLQ] Entry 1 reset for retry by user",
                                            "[DLQ] Entry 1 dismissed by user"}));
    QCOMPARE(f.column(1, "status"), QStringLiteral("pending"));
    QCOMPARE(f.column(1, "error"), QStringLiteral("timeout"));
    QCOMPARE(f.column(1, "next_retry_at"), QStringLiteral("2026-03-01T09:13:32.120000Z"));

    // After one markRetrying the row is retrying, and dismiss still leaves it in place.
    f.queue.markRetrying(1);
    f.queue.dismiss(1);
    QCOMPARE(f.column(1, "status"), QStringLiteral("retrying"));

    // Seven more calls bring the total to eight, which reaches permanent failure. Only then does
    // dismiss delete the row.
    for (int i = 0; i < 7; ++i)
        f.queue.markRetrying(1);
    QCOMPARE(f.column(1, "status"), QStringLiteral("permanent_failure"));
    f.queue.dismiss(1);
    QCOMPARE(f.column(1, "status"), QStringLiteral("<no row>"));
    QCOMPARE(f.queue.getCounts().dump(), zeroCounts().dump());
    // Dismissing an id that does not exist logs the same line and raises nothing.
    f.queue.dismiss(99); // unknown ids are fine
    QCOMPARE(f.console.last(), QStringLiteral("[DLQ] Entry 99 dismissed by user"));
}

void TestDeadLetterQueue::retryPassRowUpdates()
{
    DlqFixture f;
    f.enqueue();
    f.enqueue(QStringLiteral("OTHER.md"));
    // setError changes only the named row. remove deletes a pending row outright, and total counts
    // what remains.
    f.queue.setError(1, QStringLiteral("Peer not found or inactive"));
    QCOMPARE(f.column(1, "error"), QStringLiteral("Peer not found or inactive"));
    QCOMPARE(f.column(2, "error"), QStringLiteral("timeout"));
    f.queue.remove(1);
    QCOMPARE(f.column(1, "status"), QStringLiteral("<no row>"));
    QCOMPARE(f.queue.total(), 1);
}

void TestDeadLetterQueue::countsWithNoRows()
{
    DlqFixture f;
    // On an empty table the counts are all zero and both list queries return empty lists.
    QCOMPARE(f.queue.getCounts().dump(), zeroCounts().dump());
    QCOMPARE(f.queue.total(), 0);
    QCOMPARE(f.queue.getPermanentFailures().size(), 0);
    QCOMPARE(f.queue.getRetryable().size(), 0);
}

void TestDeadLetterQueue::countsByStatus()
{
    DlqFixture f;
    for (int i = 0; i < 4; ++i)
        f.enqueue(QStringLiteral("N%1.md").arg(i));
    // After this, rows 1 and 4 stay pending, row 2 is retrying after one call, and row 3 is a
    // permanent failure after eight.
    f.queue.markRetrying(2);
    for (int i = 0; i < 8; ++i)
        f.queue.markRetrying(3);
    const Json expected = {{"pending", 2}, {"retrying", 1}, {"permanent_failure", 1}, {"total", 4}};
    QCOMPARE(f.queue.getCounts().dump(), expected.dump());
    QCOMPARE(f.queue.total(), 4);
}

void TestDeadLetterQueue::permanentFailuresNewestFirst()
{
    DlqFixture f;
    f.enqueue(QStringLiteral("A.md"));
    f.time += 1s;
    f.enqueue(QStringLiteral("B.md"));
    // B and C share created_at, so the expected order needs the tie broken with the higher id
    // first.
    f.enqueue(QStringLiteral("C.md")); // same instant as B
    for (qint64 id = 1; id <= 3; ++id) {
        for (int i = 0; i < 8; ++i)
            f.queue.markRetrying(id);
    }
    QStringList order;
    for (const DeadLetterEntry &entry : f.queue.getPermanentFailures())
        order << entry.entityId;
    QCOMPARE(order, (QStringList{"C.md", "B.md", "A.md"}));
}

void TestDeadLetterQueue::sharesTheFileWithTheLedger()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sync_ledger.db"));
    // A sink that drops lines keeps queue messages out of the test output.
    const ConsoleSink previous = setConsoleSink([](const QString &) {});
    {
        SyncLedger ledger(path);
        DeadLetterQueue queue(path);
        const qint64 seq = ledger.recordSyncEntry("update", "IDEA.md", "draft", Json::object());
        // The ledger's first entry, as Json, becomes the metadata of the dead-letter row.
        const Json entry = ledger.getLedgerAfter(0, 1)[0];
        QCOMPARE(queue.enqueue("pull:update", "peer-b", "IDEA.md", "draft", "refused", entry), 1);
        // After seq 1 is marked synced for peer-b and seq 2 is added, only NEXT.md remains
        // unsynced. Queue writes in between leave the ledger's tables unaffected.
        ledger.markLedgerBatchSyncedTo({seq}, "peer-b");
        ledger.recordSyncEntry("create", "NEXT.md", "draft", Json::object());
        queue.markRetrying(1);
        QCOMPARE(ledger.maxSeq(), 2);
        QCOMPARE(queue.total(), 1);
        QCOMPARE(ledger.getUnsyncedFor("peer-b").size(), size_t(1));
    }
    {
        // The queue's table may already exist when the ledger opens, and the other way round.
        DeadLetterQueue queue(path);
        // Opening in the reverse order requires each constructor to accept a file where the
        // other's table already exists. The retrying row and seq 2 persist across the reopen.
        SyncLedger ledger(path);
        QCOMPARE(queue.getCounts()["retrying"].get<qint64>(), 1);
        QCOMPARE(ledger.maxSeq(), 2);
    }
    setConsoleSink(previous);
}

void TestDeadLetterQueue::nullColumnsReadAsDefaults()
{
    DlqFixture f;
    f.enqueue();
    {
        // The block closes this writer before the queue reads. The NULLs are written behind the
        // queue's back.
        SQLite::Database db(f.path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE dead_letter_queue SET metadata = NULL, error = NULL");
    }
    f.time += 30s;
    const QList<DeadLetterEntry> entries = f.queue.getRetryable();
    QCOMPARE(entries.size(), 1);
    // NULL metadata reads back as "{}" and a NULL error as an empty string. toJson carries the
    // same "{}" text.
    QCOMPARE(entries[0].metadata, QStringLiteral("{}"));
    QCOMPARE(entries[0].error, QString());
    QCOMPARE(entries[0].toJson()["metadata"], "{}");
}

void TestDeadLetterQueue::systemClockWhenNoneIsGiven()
{
    QTemporaryDir dir;
    const ConsoleSink previous = setConsoleSink([](const QString &) {});
    // With no clock given, the queue takes its times from the system clock.
    DeadLetterQueue queue(dir.filePath(QStringLiteral("sync_ledger.db")));
    // The first 19 characters cover the timestamp down to whole seconds. The fixed-width ISO form
    // orders the same as text, so string comparison is enough.
    const QString before = isoTimestamp(system_clock::now()).left(19);
    queue.enqueue("pull:create", "peer-b", "IDEA.md", "draft", "refused", Json::object());
    const QString after = isoTimestamp(system_clock::now()).left(19);
    setConsoleSink(previous);

    // Compared to the second, so the check holds however slow the machine is.
    SQLite::Database db(dir.filePath(QStringLiteral("sync_ledger.db")).toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT created_at FROM dead_letter_queue");
    QVERIFY(query.executeStep());
    const QString created = qstr(query.getColumn(0).getString()).left(19);
    QVERIFY2(before <= created && created <= after, qPrintable(created));
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDeadLetterQueue)
#include "test_dead_letter_queue.moc"
