#pragma once
#include "app/server_mode/app_environment.h"

#include <QList>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QSize>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>


class QQuickItem;
class QQuickWindow;

namespace murvel::app::test {

// A port on 127.0.0.1 that was free a moment ago.
quint16 freePort();

// A temporary app folder that the desktop program's servers use: configuration on 127.0.0.1 with
// the given port (0: any), every outside host and discovery on loopback.
class AppFolder
{
public:
    explicit AppFolder(int port = 0, MurvelServer::Options options = {});
    QString path() const { return m_dir.path(); }
    void writeConfig(int port) const;

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_assets;
};

// Answers every request with 404 (a model host that lost its files).
class NotFoundServer : public QObject
{
public:
    NotFoundServer();
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Every object with that objectName in the object tree or the visual tree under `root`.
QList<QObject *> findAllByName(QObject *root, const QString &name);
// The first of them that is a visible item, else the first of them.
QObject *findByName(QObject *root, const QString &name);

// Finds, reads and presses the named items of one window, pages and popups included.
class ScreenDriver
{
protected:
    // Loads the program's main window as the program does and shows it; m_window stays null when
    // it does not load.
    void openMainWindow();

    // The first visible one of that name, else the first one.
    QObject *find(const QString &name) const;
    QQuickItem *item(const QString &name) const;
    bool shown(const QString &name) const;
    QString text(const QString &name) const;
    // Buttons are pressed through their clicked signal: they may be scrolled out of the window.
    void click(const QString &name);

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Renders the window at each size (1280x800 and 420x800 unless given) into the build's
// screenshot folder.
void saveScreenshots(QQuickWindow *window, const QString &name,
                     const QList<QSize> &sizes = {QSize(1280, 800), QSize(420, 800)});

} // namespace murvel::app::test
