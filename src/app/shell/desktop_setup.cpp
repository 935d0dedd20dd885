#include "app/shell/desktop_setup.h"

#include "app/shell/app_theme.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace murvel::app {

void prepareDesktopLook()
{
    loadBundledFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void loadMainWindow(QQmlApplicationEngine &engine)
{
    // Qt 6.4 puts the module at qrc:/Murvelbox and does not search the resource root by itself.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Murvelbox/qml/Main.qml")));
}

} // namespace murvel::app
