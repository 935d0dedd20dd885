#pragma once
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

// The first candidate name not taken in the directory: `name` itself, else candidate(1),
// candidate(2), ... A dangling symbolic link counts as taken.
QString firstFreeName(const QString &dir, const QString &name,
                      const std::function<QString(int)> &candidate);

// Free name for a moved draft: N, else N with every ".md" removed + "_1.md", "_2.md", ...
QString freeMoveName(const QString &dir, const QString &name);

// True when something (a file, a directory or a link, even a dangling one) has that path.
bool pathTaken(const QString &path);

} // namespace murvel
