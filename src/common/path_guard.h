#pragma once
#include <QString>
#include <optional>

namespace murvel {

// Joins `relative` to `base` and returns the absolute, normalised result when it lies inside
// `base` (or is `base` itself), comparing whole path segments. Symbolic links along both paths are
// resolved first (as far as the path exists), so a link inside the base cannot lead outside it.
// Nothing when the result would escape the base or the input carries a NUL.
std::optional<QString> containedPath(const QString &base, const QString &relative);

// True when `path` lies inside `base` by whole segments, after the same resolution.
bool isInsideDirectory(const QString &base, const QString &path);

} // namespace murvel
