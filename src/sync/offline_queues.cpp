/*
 * Keeps captures made while offline in a JSON array file and later writes them into the sync
 * ledger. It also carries offline draft edits that are stored in the ledger itself.
 * OfflineCaptureQueue loads the file, appends captures, and saves the whole array after each
 * change. flush writes each capture's draft text and a change row, and keeps failed captures with
 * a counter. saveOfflineDraftEdit applies an edit to the drafts folder and stores it with the
 * version it replaced. It then calls flushOfflineDrafts, which turns every unflushed row into a
 * ledger entry.
 */
#include "offline_queues.h"

#include "common/atomic_file.h"
#include "common/console.h"
#include "sync_ledger.h"
#include "versions.h"
#include "sync_time.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace murvel::sync {
namespace {

// A capture's fifth failed flush logs it as dead-lettered and drops it from the file, since only
// counts below this are kept.
constexpr int kMaxCaptureAttempts = 5;

} // namespace

OfflineCaptureQueue::OfflineCaptureQueue(QString filePath)
    : m_filePath(std::move(filePath))
{
}

void OfflineCaptureQueue::load()
{
    // A missing file means an empty queue.
    if (!QFileInfo::exists(m_filePath))
        return;
    // Read and parse problems are logged, not thrown. Captures pushed before a bad element stay
    // loaded, so an object followed by a number loads the object.
    try {
        const auto bytes = readWholeFile(m_filePath);
        if (!bytes)
            throw std::runtime_error("cannot read " + m_filePath.toStdString());
        const auto parsed = parseJson(*bytes);
        if (!parsed || !parsed->is_array())
            throw std::runtime_error("the file is not a JSON array");
        for (const Json &capture : *parsed) {
            if (!capture.is_object())
                throw std::runtime_error("a queued capture is not a JSON object");
            m_queue.push_back(capture);
        }
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Failed to load offline queue: ") + QString::fromUtf8(e.what()));
    }
}

void OfflineCaptureQueue::save()
{
    try {
        // On a failed write the error is logged, and the in-memory queue keeps its captures for
        // the next save.
        writeFileAtomic(m_filePath, jsonBytes(m_queue, 2));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Failed to save offline queue: ") + QString::fromUtf8(e.what()));
    }
}

qsizetype OfflineCaptureQueue::queueOfflineCapture(Json capture, const QString &deviceId,
                                                   const SyncDirectories &dirs)
{
    // The capture is stamped with the queue time and device, then saved before any draft text is
    // written. It returns the new queue length.
    capture["queued_at"] = sstr(nowIso());
    capture["device_id"] = sstr(deviceId);
    m_queue.push_back(capture);
    save();
    consoleLine(QStringLiteral("[OK] Offline capture queued (") + QString::number(size()) + QStringLiteral(" pending)"));
    const auto metadata = capture.find("metadata");
    // Only a draft capture whose metadata holds text content also writes that text to the drafts
    // folder.
    if (textOr(capture, "entity_type") == QLatin1String("draft") && metadata != capture.end()) {
        if (const auto content = textMember(*metadata, "content"))
            dirs.writeDraft(textOr(capture, "entity_id"), *content);
    }
    return size();
}

int OfflineCaptureQueue::flush(SyncLedger &ledger, const SyncDirectories &dirs)
{
    if (m_queue.empty())
        return 0;
    int flushed = 0;
    Json kept = Json::array();
    // The loop walks a copy of the queue, and m_queue is replaced once at the end. Captures
    // missing entity_type count as drafts, and those missing action count as create.
    for (Json capture : Json(m_queue)) {
        const QString entityType = textOr(capture, "entity_type", QStringLiteral("draft"));
        const QString entityId = textOr(capture, "entity_id");
        try {
            const QString action = textOr(capture, "action", QStringLiteral("create"));
            const Json metadata = capture.contains("metadata") ? capture["metadata"] : Json::object();
            // The draft text is written before the change row. A throw from either, or content
            // that is not a string, counts as one failure and keeps the capture for the next
            // flush.
            if (entityType == QLatin1String("draft") && metadata.is_object() && metadata.contains("content")) {
                if (!metadata["content"].is_string())
                    throw std::runtime_error("the draft content is not text");
                dirs.writeDraft(entityId, qstr(metadata["content"].get<std::string>()));
            }
            ledger.insertChange(action, entityType, entityId, metadata);
            ++flushed;
        } catch (const std::exception &e) {
            const QString error = QString::fromUtf8(e.what());
            const Json previous = capture.value("_fail_count", Json(0));
            // A missing or non-integer _fail_count counts as 0, so the first failure stores 1.
            const int count = (previous.is_number_integer() ? previous.get<int>() : 0) + 1;
            capture["_fail_count"] = count;
            capture["_last_error"] = sstr(error);
            const QString name = entityType + QLatin1Char('/') + entityId;
            if (count < kMaxCaptureAttempts) {
                kept.push_back(capture);
                consoleLine(QStringLiteral("[--] Offline queue: failed to flush ") + name + QStringLiteral(" (attempt ")
                            + QString::number(count) + QStringLiteral("/5): ") + error);
            } else {
                consoleLine(QStringLiteral("[!!] Dead-lettered offline capture: ") + name + QStringLiteral(" (failed ")
                            + QString::number(count) + QStringLiteral("x: ") + error + QLatin1Char(')'));
            }
        }
    }
    // Only captures kept for retry are counted here. Those dropped after their fifth failure are
    // not.
    const auto failed = kept.size();
    m_queue = std::move(kept);
    save();
    if (flushed > 0)
        consoleLine(QStringLiteral("[OK] Flushed ") + QString::number(flushed)
                    + QStringLiteral(" offline capture(s) to sync ledger"));
    if (failed > 0)
        consoleLine(QStringLiteral("[--] ") + QString::number(failed)
                    + QStringLiteral(" offline capture(s) failed, will retry"));
    return flushed;
}

void saveOfflineDraftEdit(SyncLedger &ledger, const SyncDirectories &dirs, const QString &action,
                          const QString &content, const QString &entityId, const std::optional<Json> &metadata)
{
    // The folder is created and the base read before the file changes, so the stored base hash
    // names the version this edit replaced.
    QDir().mkpath(dirs.drafts);
    const QString base = fileVersion(dirs.draftFile(entityId)); // the id is checked whatever the action
    if (action == QLatin1String("create") || action == QLatin1String("update"))
        dirs.writeDraft(entityId, content);
    else if (action == QLatin1String("delete"))
        dirs.moveDraftTo(dirs.trash, entityId);
    // A delete stores no content. Any other action stores the text as given, even when nothing was
    // written to disk.
    const std::optional<QString> stored = action == QLatin1String("delete") ? std::nullopt
                                                                            : std::optional<QString>(content);
    // Metadata that is not an object becomes an empty one, and any base hash the caller passed is
    // overwritten.
    Json withBase = metadata && metadata->is_object() ? *metadata : Json::object();
    withBase[kBaseHash] = sstr(base);
    ledger.saveOfflineDraft(action, stored, entityId, withBase);
    consoleLine(QStringLiteral("[SYNC] Offline draft saved: ") + action + QLatin1Char(' ') + entityId);
    // Into the ledger at once: a peer pulling from us must see it even if we never call out.
    flushOfflineDrafts(ledger, dirs);
}

int flushOfflineDrafts(SyncLedger &ledger, const SyncDirectories &dirs)
{
    // Rows become sync entries and are marked flushed one at a time without a catch. An exception
    // stops the loop, leaving later rows for the next call.
    const Json rows = ledger.getUnflushedOfflineDrafts();
    if (rows.empty())
        return 0;
    int flushed = 0;
    for (const Json &row : rows) {
        const QString entityId = textOr(row, "entity_id");
        const QString action = textOr(row, "action", QStringLiteral("update"));
        const QString entityType = textOr(row, "entity_type", QStringLiteral("draft"));
        // Missing metadata parses as "{}", and the row's content replaces any content in the
        // metadata.
        Json metadata = parseMetadata(row.value("metadata", Json("{}")));
        if (const auto content = textMember(row, "content"))
            metadata["content"] = sstr(*content);
        LedgerEntryExtras extras;
        const QFileInfo file(dirs.draftFile(entityId));
        if (file.isFile()) {
            // The checksum joins size and modification time in milliseconds, so 120 bytes at 1000
            // ms gives "120_1000". When the file is absent, the extras stay unset.
            extras.checksum = QString::number(file.size()) + QLatin1Char('_')
                + QString::number(file.lastModified().toMSecsSinceEpoch());
            extras.sizeBytes = file.size();
        }
        ledger.recordSyncEntry(action, entityId, entityType, metadata, extras);
        ledger.markOfflineDraftFlushed(row["id"].get<qint64>());
        ++flushed;
    }
    consoleLine(QStringLiteral("[SYNC] Flushed ") + QString::number(flushed) + QStringLiteral(" offline draft(s) to sync ledger"));
    return flushed;
}

} // namespace murvel::sync
