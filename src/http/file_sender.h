#pragma once
#include <QObject>
#include <QSocketNotifier>

namespace murvel::http {

// Moves a byte range of an open file into a connected, non-blocking socket inside the kernel
// (Linux sendfile(2)): the bytes never pass through our memory or the socket's Qt buffers, so the
// caller must not write to the socket while a range is in progress. Elsewhere, and for files the
// kernel cannot send this way, send() answers Unsupported and the caller reads the file itself.
class FileSender : public QObject
{
    Q_OBJECT
public:
    enum class Status {
        Done,        // the whole range is in the socket
        Waiting,     // the socket is full; writable() follows once it takes more
        Unsupported, // nothing was sent: this file or platform needs the caller's own reads
        Failed,      // the file ended early or the socket broke; the reply cannot be completed
    };

    explicit FileSender(QObject *parent = nullptr);

    // Starts a range. The descriptors stay owned by the caller and must outlive the range.
    void begin(qintptr socket, int file, qint64 offset, qint64 length);
    // Sends what the socket takes now, at most a burst per call so other clients get their turn.
    Status send();
    // Forgets the range and stops waiting; call it before the socket closes.
    void reset();

    bool isActive() const { return m_active; }

    // Switches the kernel path off for the whole process, so the read path runs on Linux too
    // (tests exercise both).
    static void setKernelSendingAllowed(bool allowed);
    qint64 remaining() const { return m_remaining; }

signals:
    void writable();

private:
    QSocketNotifier m_notifier{QSocketNotifier::Write};
    int m_file = -1;
    qint64 m_offset = 0;
    qint64 m_remaining = 0;
    bool m_active = false;
    bool m_started = false; // some bytes of this range went out
};

} // namespace murvel::http
