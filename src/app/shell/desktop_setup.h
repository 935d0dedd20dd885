#pragma once
#include <QUrl>

class QQmlApplicationEngine;

namespace murvel::app {

// The icon font and the controls style; before the first QML engine is made.
void prepareDesktopLook();
// Loads the window (Main.qml of the Murvelbox module) into the engine.
void loadMainWindow(QQmlApplicationEngine &engine);

} // namespace murvel::app
