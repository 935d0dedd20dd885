/*
 * Gives QML the desktop's browser and clipboard, plus constant texts for the platform name and
 * program version.
 */
#include "app/shell/desktop_actions.h"

#include "app/shell/platform_name.h"
#include "server/murvel_server.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace murvel::app {

DesktopActions::DesktopActions(QObject *parent) : QObject(parent) {}

bool DesktopActions::openUrl(const QString &url)
{
    const QUrl address(url);
    // A string such as "example.org/x" parses with no scheme; it returns false instead of being
    // passed on.
    if (!address.isValid() || address.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(address);
}

void DesktopActions::copyText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString DesktopActions::platformDisplayName() const
{
    return murvel::app::platformDisplayName();
}

QString DesktopActions::appVersion() const
{
    return QString::fromLatin1(kAppVersion);
}

} // namespace murvel::app
