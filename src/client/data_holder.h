#pragma once
#include "common/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace murvel::client {

// A value that screens observe: computed when the holder is made and again on `invalidate`.
// Screens keep the holder (a shared pointer) while they show; the last one to let go releases it.
class DataHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    using Compute = std::function<QCoro::Task<Json>()>;

    explicit DataHolder(Compute compute, QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    const QString &error() const { return m_error; }
    const Json &value() const { return m_value; }

    // Recomputes at once; a result of an earlier computation that arrives later is ignored.
    void invalidate();

signals:
    void changed();

private:
    QCoro::Task<void> recompute(int generation);

    Compute m_compute;
    Json m_value;
    QString m_error;
    bool m_loading = false;
    int m_generation = 0;
};

} // namespace murvel::client
