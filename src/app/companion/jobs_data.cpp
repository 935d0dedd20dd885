/*
 * Serves the jobs screen a status-filtered list from the shared jobs holder and keeps it current.
 * Each new server event signals liveChanged, and job events also invalidate the holder, whose
 * changed signal then refreshes every bound property. Retry turns the QML id into a number and
 * sends the request without waiting, reporting the outcome through message.
 */
#include "app/companion/jobs_data.h"

#include "client/client_state.h"
#include "app/companion/companion.h"
#include "app/companion/held_data.h"
#include "app/shell/json_variant.h"

#include <QPointer>

namespace murvel::app {

bool jobMatches(const Json &job, const QString &statusFilter)
{
    // Unlike the drafts filter, this compare is case-sensitive.
    return statusFilter == QLatin1String("All") || jsonString(job, "status") == statusFilter;
}

bool isJobEvent(const Json &event)
{
    if (!event.is_object())
        return false;
    const auto it = event.find("event");
    if (it == event.end() || !it->is_string())
        return false;
    const std::string name = it->get<std::string>();
    return name == "enqueued" || name == "running" || name == "done" || name == "failed";
}

JobsData::JobsData(QObject *parent) : QObject(parent), m_jobs(holdData(HeldData::jobs))
{
    if (m_jobs)
        connect(m_jobs.get(), &client::DataHolder::changed, this, &JobsData::changed);
    if (client::ClientState *state = Companion::state()) {
        // onEvent is connected only here, so it runs only once m_event is set and reads it without
        // a null check.
        m_event = state->latestEvent();
        connect(m_event.get(), &client::LatestEventHolder::changed, this, &JobsData::onEvent);
    }
}

JobsData::~JobsData() = default;

void JobsData::onEvent()
{
    emit liveChanged();
    if (m_jobs && isJobEvent(m_event->value()))
        m_jobs->invalidate();
}

bool JobsData::loading() const
{
    return m_jobs && m_jobs->loading();
}

QString JobsData::error() const
{
    return m_jobs ? m_jobs->error() : QString();
}

QVariantList JobsData::jobs() const
{
    QVariantList out;
    if (!m_jobs || !m_jobs->value().is_array())
        return out;
    // Built anew on every read: each read of the jobs property converts the matching jobs again.
    for (const Json &job : m_jobs->value())
        if (jobMatches(job, m_statusFilter))
            out << jsonToVariant(job);
    return out;
}

void JobsData::setStatusFilter(const QString &filter)
{
    if (filter == m_statusFilter)
        return;
    m_statusFilter = filter;
    // The filter shares the changed signal, so QML reads jobs again with the new filter.
    emit changed();
}

bool JobsData::live() const
{
    return m_event && m_event->hasValue() && m_event->error().isEmpty();
}

void JobsData::refresh()
{
    if (m_jobs)
        m_jobs->invalidate();
}

void JobsData::retry(const QVariant &id)
{
    bool ok = false;
    // A number or numeric string converts; anything else leaves ok false and the retry is dropped
    // without a message.
    const qint64 number = id.toLongLong(&ok);
    if (ok)
        _retry(number);
}

QCoro::Task<void> JobsData::_retry(qint64 id)
{
    // Tells whether this object was destroyed while the request waited; refresh and the signals
    // run only if it still exists.
    QPointer<JobsData> self(this);
    QString failure;
    try {
        client::ClientState *state = Companion::state();
        if (!state)
            throw client::NetworkError("No client state");
        co_await state->api().retryJob(id);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        emit message(QStringLiteral("Retry failed: ") + failure);
        co_return;
    }
    refresh();
    emit message(QStringLiteral("Job queued for retry"));
}

} // namespace murvel::app
