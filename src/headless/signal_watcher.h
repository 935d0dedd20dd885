#pragma once
#include <QObject>

class QSocketNotifier;

namespace murvel {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop (POSIX self-pipe).
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

signals:
    void stopRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace murvel
