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
// A holder with a preview (such as a cached copy) shows the preview's value while the first
// computation still runs; `revision` counts the values it took.
class DataHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    using Compute = std::function<QCoro::Task<Json>()>;

    explicit DataHolder(Compute compute, QObject *parent = nullptr);
    // `preview` gives null when it has nothing to show.
    DataHolder(Compute compute, Compute preview, QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    const QString &error() const { return m_error; }
    const Json &value() const { return m_value; }
    int revision() const { return m_revision; }

    // Recomputes at once; a result of an earlier computation that arrives later is ignored.
    void invalidate();

signals:
    void changed();

private:
    QCoro::Task<void> recompute(int generation);
    QCoro::Task<void> showPreview(int generation);

    Compute m_compute;
    Compute m_preview;
    Json m_value;
    QString m_error;
    bool m_loading = false;
    int m_generation = 0;
    int m_revision = 0;
};

} // namespace murvel::client
