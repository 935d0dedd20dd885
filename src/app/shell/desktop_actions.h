#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace murvel::app {

// What the screens ask of the desktop: the default browser and the clipboard.
class DesktopActions : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Desktop)
    QML_SINGLETON
    Q_PROPERTY(QString platformDisplayName READ platformDisplayName CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
public:
    explicit DesktopActions(QObject *parent = nullptr);

    // False when the system cannot open the address.
    Q_INVOKABLE bool openUrl(const QString &url);
    Q_INVOKABLE void copyText(const QString &text);
    QString platformDisplayName() const;
    QString appVersion() const;
};

} // namespace murvel::app
