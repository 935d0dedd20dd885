#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace murvel::app {

// The settings screen's connection card. Test tries the typed values on a client of its own, so
// leaving without Save changes nothing; Save stores them and reports when storing fails.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString savedUrl READ savedUrl CONSTANT)
    Q_PROPERTY(QString savedToken READ savedToken CONSTANT)
    Q_PROPERTY(QString defaultUrl READ defaultUrl CONSTANT)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(QString testResult READ testResult NOTIFY changed)
    Q_PROPERTY(QString testError READ testError NOTIFY changed)
public:
    explicit SettingsController(QObject *parent = nullptr);

    QString savedUrl() const;
    QString savedToken() const;
    QString defaultUrl() const;
    bool testing() const { return m_testing; }
    QString testResult() const { return m_testResult; }
    QString testError() const { return m_testError; }

    Q_INVOKABLE void test(const QString &url, const QString &token);
    Q_INVOKABLE void save(const QString &url, const QString &token);

signals:
    void changed();
    // "Connection settings saved", or why they were not.
    void saveFinished(const QString &message, bool ok);

private:
    QCoro::Task<void> _test(QString url, QString token);
    QCoro::Task<void> _save(QString url, QString token);

    bool m_testing = false;
    QString m_testResult;
    QString m_testError;
};

} // namespace murvel::app
