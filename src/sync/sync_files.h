#pragma once
#include "common/json.h"

#include <QString>

#include <optional>

namespace murvel::sync {

// The folders the sync engine writes into, and the draft file work shared by every path that
// applies a change. Entity ids and paths come from peers and clients: each is checked to lie
// strictly inside its folder (links resolved) before anything is touched, and a write replaces
// the file atomically.
struct SyncDirectories
{
    QString data;
    QString drafts;
    QString trash;
    QString archive;
    QString media;

    // The entity's file inside `base`; throws when the name would leave it or names `base` itself.
    static QString entityFile(const QString &base, const QString &entityId);
    QString draftFile(const QString &entityId) const { return entityFile(drafts, entityId); }

    // Creates the drafts folder when missing and replaces the draft's text.
    void writeDraft(const QString &entityId, const QString &text) const;
    // Copies the draft's bytes to another draft name; false when the source does not exist.
    bool copyDraft(const QString &fromId, const QString &toId) const;
    // The draft's current text, or nothing when there is no such file.
    std::optional<QString> readDraft(const QString &entityId) const;
    // Moves the draft into `folder` (created when missing) under the same name; a missing draft
    // is not an error. An older file of that name in `folder` stays: the draft gets the next free
    // name there ("X_1.md"), as a removal through the dashboard does.
    void moveDraftTo(const QString &folder, const QString &entityId) const;
};

// A draft's file name in the drafts folder; editors' swap, backup and temporary files are not.
bool isDraftFileName(const QString &name);

// Ledger metadata as an object: JSON text is decoded (an empty object when it does not parse),
// an object is taken as it is, anything else is an empty object.
Json parseMetadata(const Json &value);

// A text member, or nothing when absent or not text.
std::optional<QString> textMember(const Json &object, const char *key);
// A text member, or `fallback` when absent or not text.
inline QString textOr(const Json &object, const char *key, const QString &fallback = {})
{
    return textMember(object, key).value_or(fallback);
}
// A free-form value as the ledger stores it: text as it is, null as nothing, anything else as
// its JSON text.
std::optional<QString> storedText(const Json &value);

} // namespace murvel::sync
