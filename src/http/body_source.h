#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

#include <coroutine>
#include <deque>

namespace murvel::http {

// The body of one request as the connection delivers it, shared by the connection and the Request.
// The connection appends bytes as it parses them; the handler takes them when it asks for the body.
// At most one coroutine waits for data at a time.
class BodySource : public QObject
{
    Q_OBJECT
public:
    // A request without a body starts complete.
    BodySource(bool hasBody, bool expectContinue);

    // Connection side.
    void append(const char *data, qsizetype size);
    void finish();
    // The body can no longer arrive; a waiting reader resumes at once with BodyReadError.
    void fail(const QString &reason);
    // The handler is done with the body: what is buffered is dropped and later bytes are counted
    // against `budget` instead of stored. Returns false once more than `budget` bytes were dropped.
    void startDiscarding(qint64 budget);
    bool withinDiscardBudget() const { return m_discarded <= m_discardBudget; }
    bool isDiscarding() const { return m_discarding; }
    qint64 buffered() const { return m_buffered; }
    bool hasWaiter() const { return bool(m_waiter); }
    bool expectsContinue() const { return m_expectContinue; }
    // The handler has asked for the body.
    bool continueRequested() const { return m_continueRequested; }

    // Reader side.
    bool isComplete() const { return m_complete; }
    bool hasFailed() const { return m_failed; }
    QString failure() const { return m_failure; }
    qint64 received() const { return m_received; }
    // Asks for the body: emits continueNeeded() once when the client waits for "100 Continue".
    void requestBody();
    // The next buffered piece, or an empty array when none is buffered.
    QByteArray take();

    struct DataAwaiter
    {
        BodySource *source;
        bool await_ready() const noexcept { return source->readyToRead(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { source->m_waiter = h; }
        void await_resume() const noexcept {}
    };
    // Resumes when data is buffered, the body is complete or it failed.
    DataAwaiter dataAvailable() { return DataAwaiter{this}; }

signals:
    void continueNeeded();
    void drained(); // the reader took buffered bytes, so the connection may read again

private:
    bool readyToRead() const { return m_buffered > 0 || m_complete || m_failed; }
    void wakeLater();
    void wakeNow();

    std::deque<QByteArray> m_chunks;
    qint64 m_buffered = 0;
    qint64 m_received = 0;
    qint64 m_discarded = 0;
    qint64 m_discardBudget = 0;
    bool m_complete = false;
    bool m_failed = false;
    bool m_discarding = false;
    bool m_expectContinue = false;
    bool m_continueRequested = false;
    bool m_wakePosted = false;
    QString m_failure;
    std::coroutine_handle<> m_waiter;
};

} // namespace murvel::http
