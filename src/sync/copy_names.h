#pragma once
// Names of conflict copies. A copy's name adds the owner's device and time to the name it copies,
// so it is bounded: one name may hold 255 bytes on the usual file systems, and a longer one can
// never be written. Every server makes the same name for the same conflict.
#include "common/file_names.h"

#include <QString>

namespace murvel::sync {

// The stem a copy's name starts with when the whole stem leaves no room: its beginning, "~" and a
// short hash of all of it, so that copies of two long names alike at the start stay apart. Short
// enough that a copy of the copy still fits without shortening again.
QString shortCopyStem(const QString &stem);

// stem + tail + extension when that fits in one name; else the short stem instead of `stem`, and
// when even that is too long (a peer's odd device or time), the tail cut too. `extension` stays.
QString boundedCopyName(const QString &stem, const QString &tail, const QString &extension);

// The entity id without ".md", ".conflict.", the device, ".", the timestamp with every ":" as "-",
// and ".md", so the drafts listing shows the copy and its name tells whose version it is.
QString conflictCopyName(const QString &entityId, const QString &device, const QString &timestamp);

// The recording's conflict copy beside it: its name without the extension, ".conflict.", the
// device, ".", the time with every ":" as "-", and the extension, so the idea still plays it.
QString mediaConflictCopyName(const QString &relativePath, const QString &device, const QString &timestamp);

// A recording's file name as its copies split it: the name up to its last dot, and the rest.
struct NameParts
{
    QString stem;
    QString extension;
};
NameParts splitExtension(const QString &fileName);

} // namespace murvel::sync
