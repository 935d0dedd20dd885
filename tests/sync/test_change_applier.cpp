// Applying pulled ledger entries to a real ledger and drafts folder: the conflict rules, last
// writer wins, flagged conflicts and their manual resolution, echoes, and unsafe names.
#include "common/atomic_file.h"
#include "sync/change_applier.h"
#include "sync/sync_http_client.h"
#include "sync/sync_ledger.h"
#include "sync/versions.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using namespace murvel;
using namespace murvel::sync;

namespace {

// Every case works on this one entity, so conflict copies are named from it, for example
// "idea.conflict.remote-device.2000-01-01T00-00-00.000Z.md".
const QString kId = QStringLiteral("idea.md");
const QString kRemoteDevice = QStringLiteral("remote-device");
// Far past and far future times, so comparing either one with an entry recorded while the test
// runs always gives the same order.
const QString kOld = QStringLiteral("2000-01-01T00:00:00.000Z");
const QString kFuture = QStringLiteral("2999-01-01T00:00:00.000Z");

// Member order matters. root comes first, so its path exists when dirs and the ledger file are set
// up and is removed last. The applier is declared last, so it is destroyed before the ledger and
// http it refers to.
struct Library
{
    QTemporaryDir root;
    SyncDirectories dirs;
    std::unique_ptr<SyncLedger> ledger;
    SyncHttpClient http;
    QString mode = QStringLiteral("lww");
    std::unique_ptr<ChangeApplier> applier;

    Library()
    {
        const QString base = root.path();
        // The fields follow the order of SyncDirectories; only the drafts folder is created up
        // front.
        dirs = {base, base + "/DRAFTS", base + "/_TRASH", base + "/_ARCHIVE", base + "/MEDIA"};
        QDir().mkpath(dirs.drafts);
        ledger = std::make_unique<SyncLedger>(base + "/sync_ledger.db");
        // The lambda reads mode at each call, so a test may change lib.mode after the Library is
        // built.
        applier = std::make_unique<ChangeApplier>(*ledger, http, dirs, [this] { return mode; });
    }

    QString draft(const QString &name) const
    {
        const auto bytes = readWholeFile(dirs.drafts + "/" + name);
        return bytes ? QString::fromUtf8(*bytes) : QStringLiteral("<none>");
    }
    // A draft we hold, recorded as made here at `originTime`.
    void hold(const QString &text, const QString &originTime)
    {
        // The entry has an empty base_hash, the form used for a new draft. Its origin_time sets
        // the local side's time for later comparisons instead of the ledger's clock.
        dirs.writeDraft(kId, text);
        ledger->recordSyncEntry(QStringLiteral("create"), kId, QStringLiteral("draft"),
                                Json{{"base_hash", ""}, {"content", sstr(text)}, {"origin_time", sstr(originTime)}});
    }
    QStringList conflictCopies() const
    {
        // Copies are recognised only by the ".conflict." part of their names.
        return QDir(dirs.drafts).entryList({QStringLiteral("*.conflict.*")}, QDir::Files);
    }
    // The error text, or an empty text when the entry applied.
    QString apply(const Json &entry)
    {
        // Every entry applied this way arrives from kRemoteDevice, so sender and origin are the
        // same device unless the entry's device_id says otherwise.
        SyncPeer peer;
        peer.deviceId = kRemoteDevice;
        peer.host = QStringLiteral("127.0.0.1");
        peer.port = 9; // never reached: drafts need no download
        return QCoro::waitFor(applyCatching(*applier, entry, peer));
    }

    // A task that throws would never end QCoro::waitFor.
    static QCoro::Task<QString> applyCatching(ChangeApplier &applier, Json entry, SyncPeer peer)
    {
        try {
            co_await applier.applyLedgerEntry(std::move(entry), std::move(peer));
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    }
};

// Each entry has seq 7 and checksum "c-remote", and its metadata is a serialised JSON string
// rather than an object. Content is added only when it is not empty, so remoteEntry("delete",
// kOld, "") carries metadata "{}".
Json remoteEntry(const QString &action, const QString &timestamp, const QString &content,
                 const QString &device = kRemoteDevice, const QString &type = QStringLiteral("draft"),
                 const QString &id = kId)
{
    Json metadata = Json::object();
    if (!content.isEmpty())
        metadata["content"] = sstr(content);
    return Json{{"seq", 7},
                {"device_id", sstr(device)},
                {"entity_type", sstr(type)},
                {"entity_id", sstr(id)},
                {"action", sstr(action)},
                {"timestamp", sstr(timestamp)},
                {"checksum", "c-remote"},
                {"metadata", metadata.dump()}};
}

Json withBase(Json entry, const QString &baseHash)
{
    // The metadata is parsed from its string, given base_hash and serialised again. An empty
    // baseHash still sets the key, to "".
    Json metadata = Json::parse(entry["metadata"].get<std::string>());
    metadata["base_hash"] = sstr(baseHash);
    entry["metadata"] = metadata.dump();
    return entry;
}

// The live draft, the conflict copies (each holding `copyText`) and the conflict rows.
void checkOutcome(Library &lib, const QString &expectedDraft, int copies, int conflictRows, const QString &copyText)
{
    QCOMPARE(lib.draft(kId), expectedDraft);
    QCOMPARE(lib.conflictCopies().size(), copies);
    QCOMPARE(int(lib.ledger->getConflicts().size()), conflictRows);
    // Only the first copy's text is compared, which is enough for the cases that expect one copy.
    if (copies > 0)
        QCOMPARE(lib.draft(lib.conflictCopies().first()), copyText);
}

QString dashed(QString timestamp)
{
    // For example "2999-01-01T00:00:00.000Z" becomes "2999-01-01T00-00-00.000Z", the form expected
    // inside copy names.
    return timestamp.replace(QLatin1Char(':'), QLatin1Char('-'));
}

} // namespace

class TestChangeApplier : public QObject
{
    Q_OBJECT

private slots:
    void pulledEntry_data();
    void pulledEntry();
    void flaggedConflictResolvedByUser_data();
    void flaggedConflictResolvedByUser();
    void unsafeNamesFailTheEntry_data();
    void unsafeNamesFailTheEntry();
    void legacyChangesApplyOnlyNewer();
    void archiveAndDeleteMoveTheDraft();
    void byAncestry_data();
    void byAncestry();
    void editMeetsRemovedText_data();
    void editMeetsRemovedText();
    void removalPassedOnKeepsWhatWeRemoved();
    void eachOriginChangeOnce();
    void lastWriterByTimeNotText_data();
    void lastWriterByTimeNotText();
    void olderTextWeBuiltOnIsNothing_data();
    void olderTextWeBuiltOnIsNothing();
};

void TestChangeApplier::pulledEntry_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("localAction"); // empty: no local entry
    QTest::addColumn<QString>("remoteAction");
    QTest::addColumn<QString>("remoteTimestamp");
    QTest::addColumn<QString>("remoteDevice");
    QTest::addColumn<QString>("remoteType");
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<QString>("expectedDraft");
    QTest::addColumn<QString>("expectedCopy"); // "", "local" (own device + local time) or "remote"
    QTest::addColumn<QString>("expectedResolution");
    QTest::addColumn<bool>("remoteRecorded");

    const QString lww = QStringLiteral("lww"), flag = QStringLiteral("flag");
    const QString draft = QStringLiteral("draft");
    // With no local entry, a create is taken in and recorded, with no copy and no conflict row.
    QTest::newRow("new entity") << lww << "" << "create" << kFuture << kRemoteDevice << draft << "remote text"
                                << "remote text" << "" << "" << true;
    // A later remote edit wins under lww. The local text goes to a copy named after our device and
    // our entry's time, and the row says remote_wins.
    QTest::newRow("newer remote edit wins") << lww << "update" << "update" << kFuture << kRemoteDevice << draft
                                            << "remote text" << "remote text" << "local" << "remote_wins" << true;
    // The earlier remote edit loses. Its text is kept only as a copy named after the remote device
    // and kOld, and the entry itself is not recorded.
    QTest::newRow("older remote edit loses") << lww << "update" << "update" << kOld << kRemoteDevice << draft
                                             << "remote text" << "local text" << "remote" << "local_wins" << false;
    // Under flag the live draft stays local even though the remote edit is later; the conflict
    // stays unresolved.
    QTest::newRow("flag keeps both") << flag << "update" << "update" << kFuture << kRemoteDevice << draft
                                     << "remote text" << "local text" << "remote" << "unresolved" << false;
    // An edit brings back a draft we deleted even though its time is older, with no conflict row.
    QTest::newRow("edit restores a local delete") << lww << "delete" << "update" << kOld << kRemoteDevice << draft
                                                  << "remote text" << "remote text" << "" << "" << true;
    // A later remote delete does not remove a local edit, and the delete is not recorded.
    QTest::newRow("local edit survives a remote delete") << lww << "update" << "delete" << kFuture << kRemoteDevice
                                                         << draft << "" << "local text" << "" << "" << false;
    QTest::newRow("older remote removal ignored") << lww << "delete" << "delete" << kOld << kRemoteDevice << draft
                                                  << "" << "<none>" << "" << "" << false;
    // An unknown entity type is neither applied nor recorded, yet apply still returns no error.
    QTest::newRow("unknown type not recorded") << lww << "" << "create" << kFuture << kRemoteDevice << "widget"
                                               << "remote text" << "<none>" << "" << "" << false;
    // "OWN" is replaced by this ledger's own device id at run time, so the entry is an echo of our
    // own change.
    QTest::newRow("own change echoed back") << lww << "update" << "update" << kFuture << "OWN" << draft
                                            << "remote text" << "local text" << "" << "" << false;
    // The remote text equals ours, so there is nothing to decide: no copy, no row, nothing
    // recorded.
    QTest::newRow("same text by two routes") << lww << "update" << "update" << kFuture << kRemoteDevice << draft
                                             << "local text" << "local text" << "" << "" << false;
}

void TestChangeApplier::pulledEntry()
{
    QFETCH(QString, mode);
    QFETCH(QString, localAction);
    QFETCH(QString, remoteAction);
    QFETCH(QString, remoteTimestamp);
    QFETCH(QString, remoteDevice);
    QFETCH(QString, remoteType);
    QFETCH(QString, remoteText);
    QFETCH(QString, expectedDraft);
    QFETCH(QString, expectedCopy);
    QFETCH(QString, expectedResolution);
    QFETCH(bool, remoteRecorded);

    Library lib;
    lib.mode = mode;
    if (remoteDevice == QLatin1String("OWN"))
        remoteDevice = lib.ledger->deviceId();
    QString localTimestamp;
    if (!localAction.isEmpty()) {
        // Only a local update writes a file, so after a local delete or create no draft exists
        // here.
        if (localAction == QLatin1String("update"))
            lib.dirs.writeDraft(kId, QStringLiteral("local text"));
        lib.ledger->recordSyncEntry(localAction, kId, QStringLiteral("draft"), Json::object());
        // The local time is taken from the ledger's own row, because a copy of the local text is
        // named with it.
        localTimestamp = qstr(lib.ledger->getLatestLedgerEntry("draft", kId)->at("timestamp").get<std::string>());
    }
    // Rows after this seq are the ones added by the apply below.
    const qint64 before = lib.ledger->maxSeq();

    // No row may throw, including the ones whose change loses or is ignored.
    QCOMPARE(lib.apply(remoteEntry(remoteAction, remoteTimestamp, remoteText, remoteDevice, remoteType)), QString());

    QCOMPARE(lib.draft(kId), expectedDraft);
    const QStringList copies = lib.conflictCopies();
    if (expectedCopy.isEmpty()) {
        QVERIFY2(copies.isEmpty(), qPrintable(copies.join(", ")));
    } else {
        const bool localLost = expectedCopy == QLatin1String("local");
        // The copy is named after the losing side. In the row "older remote edit loses" this gives
        // "idea.conflict.remote-device.2000-01-01T00-00-00.000Z.md".
        const QString name = conflictCopyName(kId, localLost ? lib.ledger->deviceId() : remoteDevice,
                                              localLost ? localTimestamp : remoteTimestamp);
        QCOMPARE(copies, QStringList{name});
        // The name format is spelled out again here, independently of conflictCopyName.
        QCOMPARE(name, "idea.conflict." + (localLost ? lib.ledger->deviceId() + "." + dashed(localTimestamp)
                                                      : remoteDevice + "." + dashed(remoteTimestamp)) + ".md");
        QCOMPARE(lib.draft(name), localLost ? QStringLiteral("local text") : remoteText);
    }

    // The conflict row, when there is one, carries both sides.
    SQLite::Database db(sstr(lib.root.path() + "/sync_ledger.db"));
    // The table is read directly so that the stored device and time columns are checked, not only
    // what the ledger API returns.
    SQLite::Statement rows(db, "SELECT resolution, local_device, remote_device, remote_timestamp FROM sync_conflicts");
    if (expectedResolution.isEmpty()) {
        // No conflict expected means no row at all, not even a resolved one.
        QVERIFY(!rows.executeStep());
    } else {
        QVERIFY(rows.executeStep());
        QCOMPARE(qstr(rows.getColumn(0).getString()), expectedResolution);
        QCOMPARE(qstr(rows.getColumn(1).getString()), lib.ledger->deviceId());
        QCOMPARE(qstr(rows.getColumn(2).getString()), remoteDevice);
        QCOMPARE(qstr(rows.getColumn(3).getString()), remoteTimestamp);
        // A row decided at once under lww is not counted as unresolved.
        QCOMPARE(lib.ledger->getUnresolvedConflicts().size(), expectedResolution == QLatin1String("unresolved") ? 1u : 0u);
    }

    // The remote change itself is in the ledger under its origin device.
    bool found = false;
    // Up to 100 rows added by the apply are searched for the remote change.
    for (const Json &row : lib.ledger->getLedgerAfter(before, 100)) {
        if (row["entity_id"] == sstr(kId) && row["device_id"] == sstr(remoteDevice)
            && row["action"] == sstr(remoteAction)) {
            found = true;
            // The checksum is stored as it came in the remote entry.
            QCOMPARE(row["checksum"], Json("c-remote"));
            // Neither the sender nor the origin is offered it again.
            const Json syncedTo = Json::parse(row["synced_to"].get<std::string>());
            QVERIFY(syncedTo.contains(sstr(kRemoteDevice)));
        }
    }
    // An exact match, so a recorded change where none was expected fails as well.
    QCOMPARE(found, remoteRecorded);
}

void TestChangeApplier::flaggedConflictResolvedByUser_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("merged"); // "<none>": not given
    QTest::addColumn<QString>("expectedDraft");
    QTest::addColumn<bool>("copyRemains");

    QTest::newRow("remote") << "remote" << "<none>" << "remote text" << false;
    QTest::newRow("local") << "local" << "<none>" << "local text" << false;
    QTest::newRow("merged") << "merged" << "both texts" << "both texts" << false;
    // "merged" without content leaves the local text and the copy in place, yet the conflict still
    // counts as resolved.
    QTest::newRow("merged without content") << "merged" << "<none>" << "local text" << true;
    // An unknown word behaves like "merged" without content.
    QTest::newRow("other word") << "later" << "<none>" << "local text" << true;
}

void TestChangeApplier::flaggedConflictResolvedByUser()
{
    QFETCH(QString, resolution);
    QFETCH(QString, merged);
    QFETCH(QString, expectedDraft);
    QFETCH(bool, copyRemains);

    Library lib;
    lib.mode = QStringLiteral("flag");
    lib.dirs.writeDraft(kId, QStringLiteral("local text"));
    lib.ledger->recordSyncEntry(QStringLiteral("update"), kId, QStringLiteral("draft"), Json::object());
    // In flag mode a later remote edit of our local update leaves one unresolved conflict and a
    // copy of the remote text.
    QCOMPARE(lib.apply(remoteEntry(QStringLiteral("update"), kFuture, QStringLiteral("remote text"))), QString());
    const Json conflicts = lib.ledger->getUnresolvedConflicts();
    QCOMPARE(conflicts.size(), 1u);
    const qint64 id = conflicts[0]["id"].get<qint64>();

    lib.applier->resolveConflict(id, resolution,
                                 merged == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(merged));

    QCOMPARE(lib.draft(kId), expectedDraft);
    QCOMPARE(lib.conflictCopies().size(), copyRemains ? 1 : 0);
    // Every row, including the unknown word, clears the unresolved list.
    QVERIFY(lib.ledger->getUnresolvedConflicts().empty());
    const Json latest = *lib.ledger->getLatestLedgerEntry("draft", kId);
    QCOMPARE(latest["action"], Json("update"));
    // The outcome travels as a change built on the text held before, carrying the new text.
    const Json metadata = Json::parse(latest["metadata"].get<std::string>());
    QCOMPARE(metadata["conflict_resolution"], Json(sstr(resolution)));
    QCOMPARE(metadata["conflict_id"], Json(id));
    // The base is always the local text held before resolving, even when the draft stays local.
    QCOMPARE(metadata["base_hash"], Json(sstr(textVersion(QStringLiteral("local text")))));
    QCOMPARE(metadata["content"], Json(sstr(expectedDraft)));

    // A second resolution of the same conflict finds nothing to do.
    const qint64 seq = lib.ledger->maxSeq();
    // The conflict is no longer unresolved, so this call records nothing and maxSeq stays the
    // same.
    lib.applier->resolveConflict(id, QStringLiteral("remote"), std::nullopt);
    QCOMPARE(lib.ledger->maxSeq(), seq);
}

void TestChangeApplier::unsafeNamesFailTheEntry_data()
{
    QTest::addColumn<QString>("entityId");
    QTest::addColumn<QString>("action");
    QTest::newRow("climbs out") << "../outside.md" << "update";
    QTest::newRow("absolute") << "/tmp/murvel-sync-outside.md" << "update";
    QTest::newRow("deep climb") << "a/../../outside.md" << "delete";
    // An empty id and "." name the folder itself, not a file inside it.
    QTest::newRow("empty") << "" << "update";
    QTest::newRow("folder itself") << "." << "archive";
}

void TestChangeApplier::unsafeNamesFailTheEntry()
{
    QFETCH(QString, entityId);
    QFETCH(QString, action);
    Library lib;
    Json entry = remoteEntry(action, kFuture, QStringLiteral("payload"));
    entry["entity_id"] = sstr(entityId);
    // The applier reports these ids as an error text rather than ignoring them.
    QVERIFY(lib.apply(entry).contains(QStringLiteral("escapes its folder")));
    QVERIFY(!QFile::exists(lib.root.path() + "/outside.md"));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/murvel-sync-outside.md")));
    // The Library starts with an empty ledger, so 0 shows that nothing was recorded for the
    // refused entry.
    QCOMPARE(lib.ledger->maxSeq(), 0);
}

void TestChangeApplier::legacyChangesApplyOnlyNewer()
{
    Library lib;
    // A local change to kId made now, with no file behind it, so the incoming older update has
    // something newer to lose to.
    lib.ledger->insertChange(QStringLiteral("update"), QStringLiteral("draft"), kId, Json::object());
    // The three changes are a stale update of kId, a create of fresh.md whose metadata is an
    // object rather than a string, and an unknown type.
    const Json changes = Json::array(
        {Json{{"entity_type", "draft"}, {"entity_id", sstr(kId)}, {"action", "update"}, {"timestamp", sstr(kOld)},
              {"metadata", R"({"content":"stale"})"}},
         Json{{"entity_type", "draft"}, {"entity_id", "fresh.md"}, {"action", "create"}, {"timestamp", sstr(kOld)},
              {"metadata", Json{{"content", "fresh text"}}}},
         Json{{"entity_type", "gadget"}, {"entity_id", "x"}, {"action", "create"}, {"timestamp", sstr(kFuture)}}});
    SyncPeer peer;
    peer.deviceId = kRemoteDevice;
    QCoro::waitFor(lib.applier->applyIncomingChanges(changes, peer));
    // The stale update loses to the newer local change, so no file for kId appears.
    QCOMPARE(lib.draft(kId), QStringLiteral("<none>"));
    QCOMPARE(lib.draft(QStringLiteral("fresh.md")), QStringLiteral("fresh text"));
    const Json rows = lib.ledger->getChangesSince(std::nullopt);
    // The two rows are our own change and fresh.md; the stale update and the unknown type are not
    // stored.
    QCOMPARE(rows.size(), 2u);
    QCOMPARE(rows[1]["entity_id"], Json("fresh.md"));
    // Kept under its origin and marked as held there, so it is never offered back.
    QCOMPARE(rows[1]["device_id"], Json(sstr(kRemoteDevice)));
    // Asked on behalf of kRemoteDevice, only our own row comes back, because fresh.md is already
    // held there.
    QVERIFY(lib.ledger->getChangesSince(std::nullopt, kRemoteDevice).size() == 1u);
}

void TestChangeApplier::archiveAndDeleteMoveTheDraft()
{
    Library lib;
    lib.dirs.writeDraft(QStringLiteral("a.md"), QStringLiteral("A"));
    lib.dirs.writeDraft(QStringLiteral("b.md"), QStringLiteral("B"));
    lib.applier->applyDraftChange(QStringLiteral("archive"), QStringLiteral("a.md"), Json::object());
    lib.applier->applyDraftChange(QStringLiteral("delete"), QStringLiteral("b.md"), Json::object());
    // Deleting a draft that does not exist and an update with no content both leave the folders as
    // they are.
    lib.applier->applyDraftChange(QStringLiteral("delete"), QStringLiteral("missing.md"), Json::object());
    lib.applier->applyDraftChange(QStringLiteral("update"), QStringLiteral("c.md"), Json::object()); // no content
    // value_or("?") makes a missing file compare unequal instead of matching an empty one.
    QCOMPARE(readWholeFile(lib.dirs.archive + "/a.md").value_or("?"), QByteArray("A"));
    QCOMPARE(readWholeFile(lib.dirs.trash + "/b.md").value_or("?"), QByteArray("B"));
    QVERIFY(QDir(lib.dirs.drafts).entryList(QDir::Files).isEmpty());
}

// Entries that name the version they replaced: decided by ancestry, whatever the times say.
void TestChangeApplier::byAncestry_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("localText"); // "<none>": no local file
    QTest::addColumn<QString>("action");
    // "none" gives an empty base, the form of a new draft; "other" names a text this library never
    // held.
    QTest::addColumn<QString>("base");      // "local", "other" or "none"
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<QString>("expectedDraft");
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("conflictRows");

    const QString lww = QStringLiteral("lww"), flag = QStringLiteral("flag");
    // The base names our own text, so the remote edit applies even though its time is older.
    QTest::newRow("fast-forward, older time") << lww << "local text" << "update" << "local" << "remote text"
                                              << "remote text" << 0 << 0;
    QTest::newRow("fast-forward in flag mode") << flag << "local text" << "update" << "local" << "remote text"
                                               << "remote text" << 0 << 0;
    // Equal texts need no decision, even though the base names a text never held here.
    QTest::newRow("identical text is nothing") << lww << "same" << "update" << "other" << "same" << "same" << 0 << 0;
    QTest::newRow("new draft") << lww << "<none>" << "create" << "none" << "remote text" << "remote text" << 0 << 0;
    QTest::newRow("real conflict, lww") << lww << "local text" << "update" << "other" << "remote text"
                                        << "local text" << 1 << 1;
    QTest::newRow("real conflict, flag") << flag << "local text" << "update" << "other" << "remote text"
                                         << "local text" << 1 << 1;
    QTest::newRow("delete of what we hold") << lww << "local text" << "delete" << "local" << "" << "<none>" << 0 << 0;
    QTest::newRow("archive of what we hold") << flag << "local text" << "archive" << "local" << "" << "<none>" << 0 << 0;
    // A delete built on a text we have since changed keeps our draft and records a conflict, but
    // makes no copy.
    QTest::newRow("delete of a version we changed") << lww << "local text" << "delete" << "other" << ""
                                                    << "local text" << 0 << 1;
    // With nothing held, a delete has nothing to act on and records no conflict.
    QTest::newRow("delete of nothing") << lww << "<none>" << "delete" << "other" << "" << "<none>" << 0 << 0;
}

void TestChangeApplier::byAncestry()
{
    QFETCH(QString, mode);
    QFETCH(QString, localText);
    QFETCH(QString, action);
    QFETCH(QString, base);
    QFETCH(QString, remoteText);
    QFETCH(QString, expectedDraft);
    QFETCH(int, copies);
    QFETCH(int, conflictRows);

    Library lib;
    lib.mode = mode;
    if (localText != QLatin1String("<none>")) {
        lib.dirs.writeDraft(kId, localText);
        // Recorded "later" than the remote change: times must not decide.
        lib.ledger->recordSyncEntry(QStringLiteral("update"), kId, QStringLiteral("draft"),
                                    Json{{"base_hash", ""}, {"content", sstr(localText)}, {"origin_time", sstr(kFuture)}});
    }
    // For example, base "local" with localText "local text" gives textVersion("local text").
    const QString baseHash = base == QLatin1String("local") ? textVersion(localText)
        : base == QLatin1String("other")                    ? textVersion(QStringLiteral("something else"))
                                                            : QString();
    // The remote time is kOld against our kFuture, so any outcome other than "local wins" comes
    // from ancestry.
    Json entry = remoteEntry(action, kOld, remoteText);
    QCOMPARE(lib.apply(withBase(entry, baseHash)), QString());
    checkOutcome(lib, expectedDraft, copies, conflictRows, remoteText);
}

void TestChangeApplier::editMeetsRemovedText_data()
{
    QTest::addColumn<QString>("base");        // "removed" or "none"
    QTest::addColumn<QString>("remoteTime");
    QTest::addColumn<QString>("expectedDraft");
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("conflictRows");

    // This is later than kFuture, so the "newer" row beats the time of the held text.
    const QString later = QStringLiteral("2999-06-01T00:00:00.000Z");
    // Built on the text we removed, the create carries on from it and the draft comes back with no
    // conflict.
    QTest::newRow("built on the removed text") << "removed" << kOld << "remote text" << 0 << 0;
    // Older than the held text and not built on it, the create loses to the removal: the draft
    // stays gone and its text is kept only as a copy.
    QTest::newRow("made beside it, older") << "none" << kOld << "<none>" << 1 << 1;
    // Newer than the held text, the create brings the draft back, but a conflict row is still
    // recorded.
    QTest::newRow("made beside it, newer") << "none" << later << "remote text" << 0 << 1;
}

// A removal that reached us before a concurrent edit decides as if the removed text were still
// here, so the order in which a ring delivers them does not change the outcome.
void TestChangeApplier::editMeetsRemovedText()
{
    QFETCH(QString, base);
    QFETCH(QString, remoteTime);
    QFETCH(QString, expectedDraft);
    QFETCH(int, copies);
    QFETCH(int, conflictRows);

    Library lib;
    const QString held = QStringLiteral("held text");
    lib.hold(held, kFuture);
    lib.dirs.moveDraftTo(lib.dirs.archive, kId);
    // The archive entry names the version of the held text as its base, which the create above is
    // judged against.
    lib.ledger->recordSyncEntry(QStringLiteral("archive"), kId, QStringLiteral("draft"),
                                Json{{"base_hash", sstr(textVersion(held))}});

    Json entry = remoteEntry(QStringLiteral("create"), remoteTime, QStringLiteral("remote text"));
    const QString baseHash = base == QLatin1String("removed") ? textVersion(held) : QString();
    QCOMPARE(lib.apply(withBase(entry, baseHash)), QString());
    checkOutcome(lib, expectedDraft, copies, conflictRows, QStringLiteral("remote text"));
}

// A removal that reaches us after our own, naming an older text, is only passed on: the text we
// removed stays the one a later edit is judged against, so an edit made beside ours conflicts
// with our removal instead of bringing the draft back here alone.
void TestChangeApplier::removalPassedOnKeepsWhatWeRemoved()
{
    Library lib;
    const QString first = QStringLiteral("first text");
    const QString ours = QStringLiteral("our edit");
    lib.hold(first, kOld);
    lib.dirs.writeDraft(kId, ours);
    // Our edit is built on the first text, so the first text is one version behind what we
    // removed.
    lib.ledger->recordSyncEntry(QStringLiteral("update"), kId, QStringLiteral("draft"),
                                Json{{"base_hash", sstr(textVersion(first))}, {"content", sstr(ours)}});
    lib.dirs.moveDraftTo(lib.dirs.archive, kId);
    lib.ledger->recordSyncEntry(QStringLiteral("archive"), kId, QStringLiteral("draft"),
                                Json{{"base_hash", sstr(textVersion(ours))}});

    // A delete from a third device built on the first text reaches us after we removed our edit.
    const Json removal = withBase(remoteEntry(QStringLiteral("delete"), kOld, QString(), QStringLiteral("third")),
                                  textVersion(first));
    QCOMPARE(lib.apply(removal), QString());
    // The removed version stays the version of our edit, not of the older text the incoming delete
    // named.
    QCOMPARE(lib.ledger->removedVersion(QStringLiteral("draft"), kId), textVersion(ours));

    const Json edit = withBase(remoteEntry(QStringLiteral("update"), kOld, QStringLiteral("remote text")), textVersion(first));
    QCOMPARE(lib.apply(edit), QString());
    // The edit is built on the first text, not on our edit, so it conflicts with our removal: the
    // draft stays gone and its text is kept as a copy.
    checkOutcome(lib, QStringLiteral("<none>"), 1, 1, QStringLiteral("remote text"));
}

// One origin change reaching us from two senders (a ring or a mesh) is taken in once, and what we
// record keeps its origin so that our own relays can be recognised too.
void TestChangeApplier::eachOriginChangeOnce()
{
    Library lib;
    const Json metadata{{"base_hash", ""}, {"content", "from the origin"}};
    // The entry comes straight from its origin with seq 4.
    Json direct{{"seq", 4},           {"device_id", "origin"}, {"entity_type", "draft"}, {"entity_id", sstr(kId)},
                {"action", "create"}, {"timestamp", sstr(kOld)}, {"metadata", metadata.dump()}};
    SyncPeer origin;
    origin.deviceId = QStringLiteral("origin");
    QCOMPARE(QCoro::waitFor(Library::applyCatching(*lib.applier, direct, origin)), QString());
    const qint64 recorded = lib.ledger->maxSeq();
    const Json stored = Json::parse(lib.ledger->getLatestLedgerEntry("draft", kId)->at("metadata").get<std::string>());
    // The stored metadata gains origin_seq from the entry's seq and origin_time from its
    // timestamp.
    QCOMPARE(stored["origin_seq"], Json(4));
    QCOMPARE(stored["origin_time"], Json(sstr(kOld)));

    // The same change relayed by another server under its own seq, after a local edit.
    lib.dirs.writeDraft(kId, QStringLiteral("edited here"));
    // The relayed copy keeps device_id "origin" and carries origin_seq 4 in its metadata, under a
    // different seq.
    Json relayed = direct;
    relayed["seq"] = 90;
    Json relayedMetadata = metadata;
    relayedMetadata["origin_seq"] = 4;
    relayed["metadata"] = relayedMetadata.dump();
    QCOMPARE(lib.apply(relayed), QString());
    // Nothing new is recorded, which shows the relay was recognised by its origin and origin_seq.
    QCOMPARE(lib.ledger->maxSeq(), recorded);
    // The local edit is left alone, and no copy is made of it.
    QCOMPARE(lib.draft(kId), QStringLiteral("edited here"));
    QVERIFY(lib.conflictCopies().isEmpty());
}

void TestChangeApplier::lastWriterByTimeNotText_data()
{
    QTest::addColumn<QString>("localTime");
    QTest::addColumn<QString>("remoteTime");
    QTest::addColumn<QString>("expectedDraft");
    // An older peer writes "…120Z" for "…120000Z"; as text it sorts after every "…120xxxZ".
    QTest::newRow("short local form, remote later") << "2026-03-01T09:15:02.120Z" << "2026-03-01T09:15:02.120500Z"
                                                    << "remote text";
    QTest::newRow("short remote form, local later") << "2026-03-01T09:15:02.120500Z" << "2026-03-01T09:15:02.120Z"
                                                    << "local text";
    // Both use six digits and differ by one microsecond, so the remote edit is later.
    QTest::newRow("fixed forms") << "2026-03-01T09:15:02.120000Z" << "2026-03-01T09:15:02.120001Z" << "remote text";
}

// Under "lww" a real conflict goes to the later edit, whichever width each side wrote its time in.
void TestChangeApplier::lastWriterByTimeNotText()
{
    QFETCH(QString, localTime);
    QFETCH(QString, remoteTime);
    QFETCH(QString, expectedDraft);

    Library lib;
    const QString local = QStringLiteral("local text");
    lib.hold(local, localTime);
    Json entry = remoteEntry(QStringLiteral("update"), remoteTime, QStringLiteral("remote text"));
    // The base names a third text, so neither side built on the other and time alone decides.
    QCOMPARE(lib.apply(withBase(entry, textVersion(QStringLiteral("a third text")))), QString());
    QCOMPARE(lib.draft(kId), expectedDraft);
    QCOMPARE(lib.conflictCopies().size(), 1);
    // Whichever side wins, the one copy holds the other side's text.
    QCOMPARE(lib.draft(lib.conflictCopies().first()),
             expectedDraft == local ? QStringLiteral("remote text") : local);
}

void TestChangeApplier::olderTextWeBuiltOnIsNothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("history"); // texts held here, each built on the one before
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<int>("copies");

    const QStringList three{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
    // The remote side sends "first", the text our "second" was built on.
    QTest::newRow("one step back, lww") << "lww" << three.mid(0, 2) << "first" << 0;
    QTest::newRow("two steps back, lww") << "lww" << three << "first" << 0;
    QTest::newRow("one step back, flag") << "flag" << three << "second" << 0;
    // A text never held here is a real conflict; with the remote time kFuture it wins under lww,
    // so it becomes the draft.
    QTest::newRow("a text never held here still conflicts") << "lww" << three << "elsewhere" << 1;
}

// A peer that lost track of a text's history (a crash, a relay) may send an older text of ours
// as its newest, built on something else; the newer text we built on it must stay, with no copy.
void TestChangeApplier::olderTextWeBuiltOnIsNothing()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, history);
    QFETCH(QString, remoteText);
    QFETCH(int, copies);

    Library lib;
    lib.mode = mode;
    lib.hold(history.first(), kOld);
    for (qsizetype i = 1; i < history.size(); ++i) {
        lib.dirs.writeDraft(kId, history.at(i));
        // Each update's base is the version of the text before it, building the chain of history
        // that the remote text is looked up in.
        lib.ledger->recordSyncEntry(QStringLiteral("update"), kId, QStringLiteral("draft"),
                                    Json{{"base_hash", sstr(textVersion(history.at(i - 1)))},
                                         {"content", sstr(history.at(i))},
                                         {"origin_time", sstr(kOld)}});
    }
    // Later by the clock, so only ancestry can keep our text.
    Json entry = remoteEntry(QStringLiteral("update"), kFuture, remoteText);
    QCOMPARE(lib.apply(withBase(entry, textVersion(QStringLiteral("something else")))), QString());
    QCOMPARE(lib.conflictCopies().size(), copies);
    // With no copy, our newest text must still be the draft; with one, the later remote text has
    // taken its place.
    QCOMPARE(lib.draft(kId), copies == 0 ? history.last() : remoteText);
}

// The main function runs without a GUI; the QCoro::waitFor calls in these tests run the event loop
// while they wait.
QTEST_GUILESS_MAIN(TestChangeApplier)
#include "test_change_applier.moc"
