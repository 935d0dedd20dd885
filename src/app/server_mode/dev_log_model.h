#pragma once
#include "app/server_mode/dev_log.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace murvel::app {

// The developer log page's rows, live while the page exists, plus its Clear and Export actions.
class DevLogModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TimeRole = Qt::UserRole + 1, LevelRole, MessageRole };

    explicit DevLogModel(QObject *parent = nullptr);
    ~DevLogModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return m_rows; }

    Q_INVOKABLE void clear();
    // Ends in exported(path) or exportFailed(error text).
    Q_INVOKABLE void exportTo(const QUrl &folder, QQuickItem *screenshot);

signals:
    void countChanged();
    void exported(const QString &path);
    void exportFailed(const QString &error);

private:
    void sync();

    DevLog::ListenerId m_listener = 0;
    int m_rows = 0;
};

} // namespace murvel::app
