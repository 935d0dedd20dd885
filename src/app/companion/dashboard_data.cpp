/*
 * Feeds the dashboard from three shared data holders (stats, drafts and jobs) obtained through
 * holdData. Each getter derives its QML value from the holder's current JSON on every read. A
 * changed signal from any holder is forwarded as changed, and refresh invalidates all three. A
 * null holder reads as not loading, with no error and a null value.
 */
#include "app/companion/dashboard_data.h"

#include "app/companion/held_data.h"
#include "app/shell/json_variant.h"

namespace murvel::app {
namespace {

bool isLoading(const std::shared_ptr<client::DataHolder> &holder)
{
    return holder && holder->loading();
}

QString errorOf(const std::shared_ptr<client::DataHolder> &holder)
{
    return holder ? holder->error() : QString();
}

const Json &valueOf(const std::shared_ptr<client::DataHolder> &holder)
{
    // The static null Json lets the function return a reference that outlives the call when there
    // is no holder.
    static const Json none;
    return holder ? holder->value() : none;
}

// Input that is not an array gives an empty list; after limit entries the rest are dropped.
QVariantList listOf(const Json &list, int limit)
{
    QVariantList out;
    if (!list.is_array())
        return out;
    for (const Json &entry : list) {
        if (out.size() >= limit)
            break;
        out << jsonToVariant(entry);
    }
    return out;
}

} // namespace

QVariantList statCards(const Json &stats)
{
    struct Card
    {
        const char *label, *key, *role;
    };
    // Each card has its label, its stats key and its colour role; the array order is the display
    // order.
    static const Card cards[] = {{"Drafts", "total_drafts", "accent"},
                                 {"Packages", "total_packages", "success"},
                                 {"Scored", "scored_count", "warning"},
                                 {"Unscored", "unscored_count", "muted"},
                                 {"Needs Clarification", "needs_clarification_count", "warning"},
                                 {"Uncertain", "flagged_uncertain_count", "danger"}};
    QVariantList out;
    for (const Card &card : cards) {
        // A missing or null value, or stats that are not an object, show "0". A string is shown
        // without quotes and a number as its JSON text, for example 12 as "12".
        QString value = QStringLiteral("0");
        if (stats.is_object())
            if (const auto it = stats.find(card.key); it != stats.end() && !it->is_null())
                value = it->is_string() ? qstr(it->get<std::string>()) : qstr(it->dump());
        out << QVariantMap{{QStringLiteral("label"), QString::fromLatin1(card.label)},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("role"), QString::fromLatin1(card.role)}};
    }
    return out;
}

Json activeJobs(const Json &jobs, int limit)
{
    Json out = Json::array();
    if (!jobs.is_array())
        return out;
    for (const Json &job : jobs) {
        // The limit counts kept jobs, not scanned ones: with a limit of 5, the scan stops once
        // five queued or running jobs are collected.
        if (static_cast<int>(out.size()) >= limit)
            break;
        const QString status = jsonString(job, "status");
        if (status == QLatin1String("queued") || status == QLatin1String("running"))
            out.push_back(job);
    }
    return out;
}

DashboardData::DashboardData(QObject *parent)
    : QObject(parent), m_stats(holdData(HeldData::stats)), m_drafts(holdData(HeldData::drafts)), m_jobs(holdData(HeldData::jobs))
{
    // Only holders that exist are connected; a null one never signals.
    for (const auto &holder : {m_stats, m_drafts, m_jobs})
        if (holder)
            connect(holder.get(), &client::DataHolder::changed, this, &DashboardData::changed);
}

DashboardData::~DashboardData() = default;

bool DashboardData::statsLoading() const { return isLoading(m_stats); }
QString DashboardData::statsError() const { return errorOf(m_stats); }
QVariantList DashboardData::stats() const { return statCards(valueOf(m_stats)); }
bool DashboardData::draftsLoading() const { return isLoading(m_drafts); }
QString DashboardData::draftsError() const { return errorOf(m_drafts); }
QVariantList DashboardData::recentDrafts() const { return listOf(valueOf(m_drafts), 5); }
bool DashboardData::jobsLoading() const { return isLoading(m_jobs); }
QString DashboardData::jobsError() const { return errorOf(m_jobs); }
// activeJobs already keeps at most five jobs, and listOf converts them to QML values.
QVariantList DashboardData::activeJobList() const { return listOf(activeJobs(valueOf(m_jobs), 5), 5); }

void DashboardData::refresh()
{
    // Invalidates each existing holder; a null one is skipped.
    for (const auto &holder : {m_stats, m_drafts, m_jobs})
        if (holder)
            holder->invalidate();
}

} // namespace murvel::app
