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

    // Stored form: "type", "payload", "created_at", "fail_count", "last_error", in this order.
    Json toMap() const;
    // Throws std::runtime_error when a field holds a value of the wrong JSON type.
    static PendingAction fromMap(const Json &map, const QString &key);
    QString toString() const;
};

} // namespace murvel::client
