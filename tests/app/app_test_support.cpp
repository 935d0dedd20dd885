/*
 * Helpers for UI tests of the desktop app. They provide a free local port, an app folder whose
 * config points the current AppEnvironment at its own directories, a stub server that answers
 * every request with 404, and lookup of named objects across both the QObject tree and the visual
 * item tree. ScreenDriver opens the main window and then reads, checks and clicks items by
 * objectName; saveScreenshots grabs the window at several sizes.
 */
#include "app_test_support.h"

#include "app/shell/desktop_setup.h"
#include "common/atomic_file.h"
#include "server/app_config.h"
#include "support/test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QTest>

namespace murvel::app::test {

quint16 freePort()
{
    // Port 0 lets the system choose; the port is released when probe is destroyed, so another
    // process could take it before the test binds it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

AppFolder::AppFolder(int port, MurvelServer::Options options)
{
    writeConfig(port);
    AppEnvironment &environment = AppEnvironment::current();
    environment.appDir = m_dir.path();
    environment.assetDir = m_assets.path();
    environment.serverOptions = murvel::test::keepOnLoopback(std::move(options));
}

void AppFolder::writeConfig(int port) const
{
    Json document = AppConfig::defaults();
    // The defaults are kept and only the port and a loopback bind are overridden.
    document["server"]["port"] = port;
    document["server"]["bind"] = "127.0.0.1";
    writeFileAtomic(QDir(m_dir.path()).filePath(QStringLiteral("murvelbox_config.json")), jsonBytes(document, 2));
}

NotFoundServer::NotFoundServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // Waits until the blank line that ends the request headers arrives; the request
                // itself and any body are ignored.
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            // Each socket deletes itself once it disconnects, after the reply or when the client
            // goes away.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

namespace {

void collect(QObject *node, const QString &name, QList<QObject *> &found)
{
    // The found check stops an object from being added twice when it is reached both as a QObject
    // child and as a visual child.
    if (!node || found.contains(node))
        return;
    if (node->objectName() == name)
        found << node;
    for (QObject *child : node->children())
        collect(child, name, found);
    if (auto *item = qobject_cast<QQuickItem *>(node))
        for (QQuickItem *child : item->childItems())
            if (child->parent() != node)
                collect(child, name, found);
}

} // namespace

QList<QObject *> findAllByName(QObject *root, const QString &name)
{
    QList<QObject *> found;
    collect(root, name, found);
    return found;
}

QObject *findByName(QObject *root, const QString &name)
{
    const QList<QObject *> found = findAllByName(root, name);
    for (QObject *candidate : found)
        if (auto *item = qobject_cast<QQuickItem *>(candidate); item && item->isVisible())
            return candidate;
    // With no visible item among the matches, the first match in search order is returned, and
    // null when there is none.
    return found.isEmpty() ? nullptr : found.first();
}

void ScreenDriver::openMainWindow()
{
    prepareDesktopLook();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    loadMainWindow(*m_engine);
    // QVERIFY returns from this method on failure, so m_window stays unset when no root object
    // loaded.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

QObject *ScreenDriver::find(const QString &name) const
{
    QList<QObject *> found = findAllByName(m_window, name);
    // Also searches from the parent of the content item, whose visual children need not be QObject
    // children of the window; matches already found are skipped.
    for (QObject *candidate : findAllByName(m_window->contentItem()->parentItem(), name))
        if (!found.contains(candidate))
            found << candidate;
    for (QObject *candidate : found)
        if (auto *item = qobject_cast<QQuickItem *>(candidate); item && item->isVisible())
            return candidate;
    return found.isEmpty() ? nullptr : found.first();
}

QQuickItem *ScreenDriver::item(const QString &name) const
{
    return qobject_cast<QQuickItem *>(find(name));
}

bool ScreenDriver::shown(const QString &name) const
{
    QQuickItem *found = item(name);
    return found && found->isVisible();
}

QString ScreenDriver::text(const QString &name) const
{
    QObject *found = find(name);
    // A missing object yields text such as "<no title>", so comparisons fail with a readable value
    // instead of a null dereference.
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

void ScreenDriver::click(const QString &name)
{
    QQuickItem *button = item(name);
    QVERIFY2(button, qPrintable(name));
    QVERIFY2(button->isVisible() && button->isEnabled(), qPrintable(name + " is not offered"));
    // Emits the clicked signal directly instead of sending mouse events, so overlapping items
    // cannot intercept it.
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}

void saveScreenshots(QQuickWindow *window, const QString &name, const QList<QSize> &sizes)
{
    const QString dir = QStringLiteral(MURVEL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QSize original = window->size();
    for (const QSize size : sizes) {
        window->resize(size);
        // Events are processed twice after each resize so that it is handled before the window is
        // grabbed.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        window->grabWindow().save(QDir(dir).filePath(QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height())));
    }
    // The original size is restored so later steps of the test see the window as it was.
    window->resize(original);
    QCoreApplication::processEvents();
}

} // namespace murvel::app::test
