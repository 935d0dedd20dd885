#pragma once
#include "common/json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace murvel::test {

// A request's value or the text of what it threw (an exception escaping a task given to
// QCoro::waitFor would never end the wait).
struct Outcome
{
    Json value;
    QString error;
    bool failed() const { return !error.isNull(); }
};

inline QCoro::Task<Outcome> outcomeOf(QCoro::Task<Json> task)
{
    Outcome out;
    try {
        out.value = co_await task;
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

inline Outcome waitOutcome(QCoro::Task<Json> task) { return QCoro::waitFor(outcomeOf(std::move(task))); }

} // namespace murvel::test
