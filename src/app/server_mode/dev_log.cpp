/*
 * Keeps the process-wide log in memory with a size cap, and calls every listener after each add or
 * clear. Entries go through _add, which stamps them with the test clock when one is set and
 * otherwise with the current time. It drops the oldest entry past the cap, emits entryAdded and
 * then calls the listeners. An export writes a header and every entry as UTF-8 text. It then
 * awaits a grab of the given item and saves that beside the text as a PNG of the same base name.
 */
#include "app/server_mode/dev_log.h"

#include "common/atomic_file.h"
#include "app/shell/platform_name.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace murvel::app {
namespace {

QString isoLocal(const QDateTime &time)
{
    // Millisecond local time, used for both the export header and each entry line.
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Renders the item at a pixel ratio of 1; an empty image when it cannot be drawn now.
QCoro::Task<QImage> grabItem(QPointer<QQuickItem> item)
{
    // A destroyed item, an item on no window, or one under a pixel wide or tall gives an empty
    // image instead of a grab attempt.
    if (!item || !item->window() || item->width() < 1 || item->height() < 1)
        co_return QImage();
    const QSize size(qRound(item->width()), qRound(item->height()));
    QSharedPointer<QQuickItemGrabResult> result = item->grabToImage(size);
    if (!result)
        co_return QImage();
    // Asks the window for a frame so the pending grab has something to render into.
    item->window()->update();
    // After five seconds without ready the grab is given up and the export goes on without a
    // screenshot, so a window that draws no frame cannot stall it.
    const auto ready = co_await qCoro(result.data(), &QQuickItemGrabResult::ready, std::chrono::seconds(5));
    if (!ready)
        co_return QImage();
    co_return result->image();
}

} // namespace

DevLog &DevLog::instance()
{
    static DevLog log;
    return log;
}

void DevLog::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime DevLog::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void DevLog::_add(LogLevel level, const QString &message)
{
    m_entries.append(LogEntry{now(), level, message});
    // With 2000 entries already held, the 2001st pushes out the first, so the size never exceeds
    // kMaxEntries.
    if (m_entries.size() > kMaxEntries)
        m_entries.removeFirst();
    emit entryAdded();
    _notify();
}

void DevLog::clear()
{
    m_entries.clear();
    emit cleared();
    _notify();
}

void DevLog::_notify()
{
    // A copy: a listener may not add or remove listeners, but must not break the walk if it does.
    const auto listeners = m_listeners;
    for (const auto &entry : listeners)
        entry.second();
}

DevLog::ListenerId DevLog::addListener(Listener listener)
{
    // Ids start at 1 and only grow, so zero never names a listener and a removed id is not handed
    // out again.
    const ListenerId id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void DevLog::removeListener(ListenerId id)
{
    // An unknown or already removed id removes nothing.
    std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
}

QString levelName(LogLevel level)
{
    return level == LogLevel::error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
}

QString exportBaseName(const QDateTime &time)
{
    return QStringLiteral("Murvelbox-") + platformName() + QLatin1Char('-')
           + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString exportText(const QList<LogEntry> &entries, const QDateTime &time)
{
    QString text;
    text += QStringLiteral("Murvelbox Dev Log\n");
    text += QStringLiteral("Exported: ") + isoLocal(time) + QLatin1Char('\n');
    text += QStringLiteral("Platform: ") + platformName() + QLatin1Char('\n');
    text += QStringLiteral("Entries: ") + QString::number(entries.size()) + QLatin1Char('\n');
    text += QString(60, QLatin1Char('=')) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    for (const LogEntry &entry : entries)
        text += QLatin1Char('[') + isoLocal(entry.time) + QStringLiteral("] [") + levelName(entry.level)
                + QStringLiteral("] ") + entry.message + QLatin1Char('\n');
    return text;
}

QCoro::Task<QString> DevLog::exportTo(QString directory, QPointer<QQuickItem> screenshot)
{
    // Fails before any file is written.
    if (!QDir().mkpath(directory))
        throw std::runtime_error(("Cannot create " + directory).toStdString());
    // One timestamp serves both the file name and the header, so the two always agree.
    const QDateTime time = now();
    const QString base = QDir(directory).filePath(exportBaseName(time));
    const QString textPath = base + QStringLiteral(".txt");
    // The text is on disk before the grab is awaited, so a grab that fails or times out still
    // leaves the log behind.
    writeFileAtomic(textPath, exportText(m_entries, time).toUtf8());

    const QImage image = co_await grabItem(screenshot);
    if (!image.isNull()) {
        // QSaveFile writes to a temporary file, so a failed open or encode is cancelled and leaves
        // no partial PNG.
        QSaveFile png(base + QStringLiteral(".png"));
        if (png.open(QIODevice::WriteOnly) && image.save(&png, "PNG"))
            commitWhole(png);
        else
            png.cancelWriting();
    }
    co_return textPath;
}

} // namespace murvel::app
