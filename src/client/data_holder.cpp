#include "data_holder.h"

namespace murvel::client {

DataHolder::DataHolder(Compute compute, QObject *parent) : QObject(parent), m_compute(std::move(compute))
{
    invalidate();
}

void DataHolder::invalidate()
{
    m_loading = true;
    emit changed();
    recompute(++m_generation);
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
    m_error = error;
    m_loading = false;
    emit changed();
}

} // namespace murvel::client
