#include "asset_location.h"

#include <QDir>
#include <QFileInfo>

// Set by the build from the install layout (bin and data folders of GNUInstallDirs).
#ifndef MURVEL_ASSETS_FROM_BINDIR
#define MURVEL_ASSETS_FROM_BINDIR "../share/murvelbox"
#endif

namespace murvel {
namespace {

bool holdsAssets(const QString &dir)
{
    return QFileInfo(QDir(dir).filePath(QStringLiteral("assets/web"))).isDir();
}

QString installedAssetDir(const QString &programDir)
{
    return QDir::cleanPath(QDir(programDir).filePath(QStringLiteral(MURVEL_ASSETS_FROM_BINDIR)));
}

} // namespace

bool isInstalledProgram(const QString &programDir)
{
    return !holdsAssets(programDir) && holdsAssets(installedAssetDir(programDir));
}

QString packagedAssetDir(const QString &programDir)
{
    return isInstalledProgram(programDir) ? installedAssetDir(programDir) : programDir;
}

} // namespace murvel
