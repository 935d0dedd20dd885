#pragma once
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

class QQuickItem;

namespace murvel::app {

enum class LogLevel { info, error };

struct LogEntry
{
    QDateTime time;
    LogLevel level;
    QString message;
};

// The control screen's own log: what it did (folders, configuration, tools, start errors, PINs
// issued). One per process, in memory only; an export writes it out with a screenshot.
class DevLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 2000;
    using Listener = std::function<void()>;
    using ListenerId = quint64;
    using Clock = std::function<QDateTime()>;

    static DevLog &instance();

    void info(const QString &message) { _add(LogLevel::info, message); }
    void error(const QString &message) { _add(LogLevel::error, message); }
    const QList<LogEntry> &entries() const { return m_entries; }
    void clear();

    // Listeners are called in the order they were added; the id removes one again.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    // Writes "Murvelbox-<platform>-<stamp>.txt" into `directory` and, while `screenshot` still
    // exists, a PNG of it beside; returns the text file's path. Throws when the text cannot be
    // written; a screenshot that fails leaves no file and is not an error.
    QCoro::Task<QString> exportTo(QString directory, QPointer<QQuickItem> screenshot);

    // Tests fix the time of entries and exports.
    void setClock(Clock clock);

signals:
    void entryAdded();
    void cleared();

private:
    DevLog() = default;
    void _add(LogLevel level, const QString &message);
    void _notify();
    QDateTime now() const;

    QList<LogEntry> m_entries;
    std::vector<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_nextListener = 1;
    Clock m_clock;
};

QString levelName(LogLevel level);
// "Murvelbox-<platform>-YYYYMMDD-HHMMSS" for an export at `time`.
QString exportBaseName(const QDateTime &time);
// The text of an export made at `time`.
QString exportText(const QList<LogEntry> &entries, const QDateTime &time);

} // namespace murvel::app
