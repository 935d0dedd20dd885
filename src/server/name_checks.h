#pragma once
#include "common/file_names.h"

#include <QString>

#include <functional>
#include <optional>

namespace murvel {

// Names taken from requests, checked before anything is opened.

// A single path segment that can be a file in a directory: not empty, not "." or "..", no "/",
// "\" or NUL, at most 255 UTF-8 bytes (the usual file-system limit).
bool isPlainFileName(const QString &name);

// True when no "/"-separated segment is longer than a file name can be (255 UTF-8 bytes).
bool segmentsFitFileSystem(const QString &relativePath);

// A route parameter (kept percent-encoded by the router) as the text it stands for.
QString percentDecoded(const QString &text);
// An idea name that can name a folder below the media directory: at most kMaxIdeaBytes UTF-8
// bytes, no "/"-separated segment longer than a file name, and not the media directory itself
// ("", ".", "a/.."). Whether it stays inside is the caller's containment check (403).
inline constexpr qsizetype kMaxIdeaBytes = 4096;
bool isUsableIdeaName(const QString &idea);

// `<dir>/<name>` when the name is a plain file name and the path, with symbolic links resolved,
// stays inside the directory; nothing otherwise.
std::optional<QString> plainFileIn(const QString &dir, const QString &name);

} // namespace murvel
