#pragma once
#include "common/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace murvel::client {

// One user action that did not reach the server, kept in the queue box until it is replayed.
struct PendingAction
{
    std::optional<QString> key; // the queue key it was read under; none before it is stored
    QString type;               // "createDraft", "fillDraft", "ingest", "saveDraft", "deleteDraft", "scoreDraft"
    Json payload = Json::object();
    QDateTime createdAt = QDateTime::currentDateTime();
    int failCount = 0;
    std::optional<QString> lastError;
    // The request id a creation is sent with, every try the same, so the server makes it once.
    // Made when the capture is; actions queued before there were ids get one on their first replay.
    std::optional<QString> requestId;
    // A saved edit the server refused because its draft changed meanwhile: the server's draft as
    // it was then (null when it was gone). The action waits for the user, never replayed as it is.
    std::optional<Json> review;

    bool needsReview() const { return review.has_value(); }

    // Stored form: "type", "payload", "created_at", "fail_count", "last_error", then "request_id"
    // and "review" when set; older entries without them still read.
    Json toMap() const;
    // Throws std::runtime_error when a field holds a value of the wrong JSON type.
    static PendingAction fromMap(const Json &map, const QString &key);
    QString toString() const;
};

} // namespace murvel::client
