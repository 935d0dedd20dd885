#pragma once
// Runs a coroutine to its end on the event loop in a test; a failure comes back as its text.
#include <QCoro/QCoroTask>
#include <QString>
#include <QTest>

#include <optional>
#include <variant>

namespace murvel::test {

template<typename T>
std::variant<T, QString> runTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    std::optional<std::variant<T, QString>> outcome;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<std::variant<T, QString>> *out) -> QCoro::Task<void> {
        try {
            T value = co_await std::move(inner);
            out->emplace(std::in_place_index<0>, std::move(value));
        } catch (const std::exception &e) {
            out->emplace(std::in_place_index<1>, QString::fromUtf8(e.what()));
        }
    };
    auto running = wrapper(std::move(task), &outcome);
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, timeoutMs) || !outcome)
        return QStringLiteral("timed out");
    return std::move(*outcome);
}

} // namespace murvel::test
