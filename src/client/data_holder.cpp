/*
 * Runs the compute coroutine when the holder is built and on each invalidate, and tags each run
 * with a generation number so that only the newest run's result lands. An optional preview runs
 * alongside, but only before any value has been taken. Both coroutines guard `this` with a
 * QPointer, so a holder destroyed during a wait is never touched.
 */
#include "data_holder.h"

namespace murvel::client {

DataHolder::DataHolder(Compute compute, QObject *parent) : DataHolder(std::move(compute), {}, parent) {}

DataHolder::DataHolder(Compute compute, Compute preview, QObject *parent)
    : QObject(parent), m_compute(std::move(compute)), m_preview(std::move(preview))
{
    invalidate();
}

void DataHolder::invalidate()
{
    m_loading = true;
    emit changed();
    // Incremented before either coroutine starts, so an older run sees a mismatch when it resumes:
    // generation 3 finishing after invalidate made 4 is dropped.
    const int generation = ++m_generation;
    if (m_preview && m_revision == 0)
        showPreview(generation);
    recompute(generation);
}

QCoro::Task<void> DataHolder::showPreview(int generation)
{
    QPointer<DataHolder> self(this);
    Json value;
    try {
        value = co_await m_preview();
    } catch (const std::exception &) {
        // No preview; the computation still comes.
    }
    // Too late once the computation gave its value.
    if (!self || generation != m_generation || !m_loading || value.is_null())
        co_return;
    m_value = std::move(value);
    ++m_revision;
    emit changed();
}

QCoro::Task<void> DataHolder::recompute(int generation)
{
    QPointer<DataHolder> self(this);
    Json value;
    QString error;
    try {
        value = co_await m_compute();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self || generation != m_generation)
        co_return;
    m_value = std::move(value);
    ++m_revision;
    m_error = error;
    m_loading = false;
    emit changed();
}

} // namespace murvel::client
