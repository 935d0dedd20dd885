#pragma once
// Names the system makes for files: bounded by the file system's limit on one name, and free in
// their folder.
#include <QString>

#include <functional>

namespace murvel {

// The most bytes one file name may hold on the usual file systems.
constexpr qsizetype kFileNameMaxBytes = 255;

// The longest beginning of `text` whose UTF-8 form has at most `maxBytes` bytes, cut between
// characters.
QString utf8Prefix(const QString &text, qsizetype maxBytes);

// True when something (a file, a directory or a link, even a dangling one) has that path.
bool pathTaken(const QString &path);

// The first candidate name not taken in the directory: `name` itself, else candidate(1),
// candidate(2), ... A dangling symbolic link counts as taken.
QString firstFreeName(const QString &dir, const QString &name, const std::function<QString(int)> &candidate);

// Free name for a moved draft: N, else N with every ".md" removed + "_1.md", "_2.md", ..., the
// stem shortened (between characters) where the number would not fit in one name.
QString freeMoveName(const QString &dir, const QString &name);

} // namespace murvel
