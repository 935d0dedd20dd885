#pragma once
#include <QString>

namespace murvel {

// The folder holding the packaged assets (`assets/web`) of a program that runs from
// `programDir`: that folder itself in a build tree or a portable copy, else the installed
// prefix's data folder (`<prefix>/share/murvelbox` beside `<prefix>/bin`), found relative to the
// program so a relocated prefix works as well.
QString packagedAssetDir(const QString &programDir);

// True when the program runs from an installed prefix: its assets under the prefix's data
// folder, none beside it.
bool isInstalledProgram(const QString &programDir);

} // namespace murvel
