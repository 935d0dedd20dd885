#pragma once
// Media files of peers' entries are fetched (or received) into a staging folder of the data
// folder under their version and put in place whole: a recording in an idea's folder is never
// half written, and a file sent ahead of its entry waits there for the entry that decides it.
#include "copy_names.h"

#include <QString>

namespace murvel::sync {

// The staged file of a version inside `dataDir`; empty when `version` is not a SHA-256 in hex
// (it comes from peers and names a file).
QString stagedMediaPath(const QString &dataDir, const QString &version);
// Replaces `to` with `from` in one step (copied, then removed, across file systems). Throws.
void placeFile(const QString &from, const QString &to);
// Replaces `to` with a copy of `from`, atomically. Throws.
void copyFileOver(const QString &from, const QString &to);
// The file that holds `version` of the recording at `path`: the recording itself, or a conflict
// copy beside it (where a conflict decided here put that version); `path` when neither does.
QString fileHoldingVersion(const QString &path, const QString &version);

} // namespace murvel::sync
