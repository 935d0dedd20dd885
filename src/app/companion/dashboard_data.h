#pragma once
#include "common/json.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace murvel::client {
class DataHolder;
}

namespace murvel::app {

// The six statistics cards: "label", "value" (the key's value as text, 0 when missing) and the
// colour "role" of the icon.
QVariantList statCards(const Json &stats);
// The first `limit` jobs whose status is exactly "queued" or "running".
Json activeJobs(const Json &jobs, int limit);

// The dashboard's three values (statistics, recent drafts, active jobs) while it shows.
class DashboardData : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool statsLoading READ statsLoading NOTIFY changed)
    Q_PROPERTY(QString statsError READ statsError NOTIFY changed)
    Q_PROPERTY(QVariantList stats READ stats NOTIFY changed)
    Q_PROPERTY(bool draftsLoading READ draftsLoading NOTIFY changed)
    Q_PROPERTY(QString draftsError READ draftsError NOTIFY changed)
    Q_PROPERTY(QVariantList recentDrafts READ recentDrafts NOTIFY changed)
    Q_PROPERTY(bool jobsLoading READ jobsLoading NOTIFY changed)
    Q_PROPERTY(QString jobsError READ jobsError NOTIFY changed)
    Q_PROPERTY(QVariantList activeJobs READ activeJobList NOTIFY changed)
public:
    explicit DashboardData(QObject *parent = nullptr);
    ~DashboardData() override;

    bool statsLoading() const;
    QString statsError() const;
    QVariantList stats() const;
    bool draftsLoading() const;
    QString draftsError() const;
    QVariantList recentDrafts() const;
    bool jobsLoading() const;
    QString jobsError() const;
    QVariantList activeJobList() const;

    // Fetches all three again.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    std::shared_ptr<client::DataHolder> m_stats, m_drafts, m_jobs;
};

} // namespace murvel::app
