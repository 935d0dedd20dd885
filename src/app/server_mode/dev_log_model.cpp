/*
 * Presents the shared log to QML as a list model. It counts its rows itself and follows the log
 * through a listener, which sync turns into insert, remove or reset notifications. An export runs
 * as a coroutine that nobody awaits, and reports its outcome through the model's signals only
 * while the model still exists.
 */
#include "app/server_mode/dev_log_model.h"

#include <exception>

namespace murvel::app {
namespace {

// The guarded pointer lets an export outlive a destroyed page; in that case no signal is emitted.
QCoro::Task<void> runExport(QPointer<DevLogModel> model, QString folder, QPointer<QQuickItem> screenshot)
{
    QString path;
    QString failure;
    try {
        path = co_await DevLog::instance().exportTo(folder, screenshot);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!model)
        co_return;
    if (failure.isEmpty())
        emit model->exported(path);
    else
        emit model->exportFailed(failure);
}

} // namespace

DevLogModel::DevLogModel(QObject *parent) : QAbstractListModel(parent)
{
    // The row count starts equal to the log, so the first sync counts insertions from here.
    m_rows = int(DevLog::instance().entries().size());
    // The listener captures this and is removed in the destructor, so it is never called on a
    // freed model.
    m_listener = DevLog::instance().addListener([this] { sync(); });
}

DevLogModel::~DevLogModel()
{
    DevLog::instance().removeListener(m_listener);
}

// The log only appends (dropping its oldest entry at the cap) or empties.
void DevLogModel::sync()
{
    const int now = int(DevLog::instance().entries().size());
    // An empty log can only come from clear, so the whole model resets.
    if (now == 0) {
        beginResetModel();
        m_rows = 0;
        endResetModel();
    } else {
        // Equal counts after a notification mean the log dropped its first entry at the cap and
        // appended one. With 2000 rows, row 0 is removed, then row 1999 is inserted.
        if (now == m_rows) {
            beginRemoveRows({}, 0, 0);
            --m_rows;
            endRemoveRows();
        }
        // Otherwise it is one append: going from 5 to 6 entries inserts row 5 only.
        beginInsertRows({}, m_rows, now - 1);
        m_rows = now;
        endInsertRows();
    }
    emit countChanged();
}

int DevLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant DevLogModel::data(const QModelIndex &index, int role) const
{
    const auto &entries = DevLog::instance().entries();
    // A row past the end of the log, which a view may still ask for mid-update, gives no data.
    if (!index.isValid() || index.row() >= entries.size())
        return {};
    const LogEntry &entry = entries.at(index.row());
    switch (role) {
    case TimeRole:
        // Rows show only the time of day; the export writes the full date and milliseconds.
        return entry.time.toString(QStringLiteral("HH:mm:ss"));
    case LevelRole:
        return entry.level == LogLevel::error ? QStringLiteral("error") : QStringLiteral("info");
    case MessageRole:
        return entry.message;
    default:
        return {};
    }
}

QHash<int, QByteArray> DevLogModel::roleNames() const
{
    return {{TimeRole, "time"}, {LevelRole, "level"}, {MessageRole, "message"}};
}

void DevLogModel::clear()
{
    DevLog::instance().clear();
}

void DevLogModel::exportTo(const QUrl &folder, QQuickItem *screenshot)
{
    // A local file URL, as a folder dialog gives, becomes a plain path; anything else is used as
    // its text.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    // Not awaited: the task runs on through its awaits after this returns.
    runExport(QPointer<DevLogModel>(this), path, QPointer<QQuickItem>(screenshot));
}

} // namespace murvel::app
