#pragma once
#include "common/json.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace murvel::client {
class DataHolder;
class LatestEventHolder;
}

namespace murvel::app {

// "All" keeps every job, else the status must equal the filter exactly.
bool jobMatches(const Json &job, const QString &statusFilter);
// Events that change a job's row: "enqueued", "running", "done", "failed".
bool isJobEvent(const Json &event);

// The jobs screen's list, kept fresh by the server's event stream while the screen shows, and
// the retry of a failed job.
class JobsData : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList jobs READ jobs NOTIFY changed)
    Q_PROPERTY(QString statusFilter READ statusFilter WRITE setStatusFilter NOTIFY changed)
    Q_PROPERTY(bool live READ live NOTIFY liveChanged)
public:
    explicit JobsData(QObject *parent = nullptr);
    ~JobsData() override;

    bool loading() const;
    QString error() const;
    QVariantList jobs() const;
    QString statusFilter() const { return m_statusFilter; }
    void setStatusFilter(const QString &filter);
    // An event arrived and no error came after it.
    bool live() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retry(const QVariant &id);

signals:
    void changed();
    void liveChanged();
    // "Job queued for retry" or "Retry failed: " and the error.
    void message(const QString &text);

private:
    QCoro::Task<void> _retry(qint64 id);
    void onEvent();

    std::shared_ptr<client::DataHolder> m_jobs;
    std::shared_ptr<client::LatestEventHolder> m_event;
    QString m_statusFilter = QStringLiteral("All");
};

} // namespace murvel::app
