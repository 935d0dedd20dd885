#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace murvel::client {
class UpdateService;
}

namespace murvel::app {

// The screens' side of the update check: the shell's start-up check (once per shell, after a
// short delay, only when the user allows it) and the settings card's switch and "Check for
// Updates" button. What it finds goes out as signals; the screens show the bar and the dialog.
class UpdatePrompter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool autoUpdateEnabled READ autoUpdateEnabled WRITE setAutoUpdateEnabled NOTIFY changed)
    Q_PROPERTY(QString switchSubtitle READ switchSubtitle CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(bool resultIsFailure READ resultIsFailure NOTIFY changed)
    Q_PROPERTY(bool startupChecked READ startupChecked NOTIFY changed)
public:
    static constexpr int kStartupDelayMs = 2000;

    explicit UpdatePrompter(QObject *parent = nullptr);
    ~UpdatePrompter() override;

    bool autoUpdateEnabled() const;
    void setAutoUpdateEnabled(bool enabled);
    QString switchSubtitle() const;
    QString currentVersion() const;
    bool checking() const { return m_checking; }
    QString resultText() const { return m_resultText; }
    bool resultIsFailure() const { return m_resultIsFailure; }
    bool startupChecked() const { return m_startupChecked; }

    // Acts on the first call only; later builds of the same shell call it again and nothing happens.
    Q_INVOKABLE void startupCheck();
    Q_INVOKABLE void checkNow();

    // Tests shorten the start-up delay instead of waiting it out.
    static void setStartupDelayMs(int ms);

signals:
    void changed();
    // The start-up check found a newer release: the message bar's text and its "Download" address.
    void updateAnnounced(const QString &message, const QString &downloadUrl);
    // The manual check found one: the dialog's contents.
    void updatePrompted(const QString &latestVersion, const QString &downloadUrl, const QString &releaseNotes);
    // Storing the switch failed.
    void settingFailed(const QString &message);

private:
    QCoro::Task<void> _startupCheck();
    QCoro::Task<void> _checkNow();
    QCoro::Task<void> _storeAutoUpdate(bool enabled);
    static std::shared_ptr<client::UpdateService> makeService();

    bool m_startupChecked = false;
    bool m_checking = false;
    QString m_resultText;
    bool m_resultIsFailure = false;
};

} // namespace murvel::app
