#include "client_event_stream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace murvel::client {

ClientEventStream::ClientEventStream(QNetworkAccessManager &network, QNetworkRequest request, QObject *parent)
    : QObject(parent)
{
    request.setTransferTimeout(0);
    m_reply = network.sendCustomRequest(request, "GET", QByteArray());
    connect(m_reply, &QNetworkReply::readyRead, this, &ClientEventStream::readAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &ClientEventStream::onFinished);
}

ClientEventStream::~ClientEventStream() { cancel(); }

void ClientEventStream::cancel()
{
    m_closed = true;
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

// Lines end with "\n", "\r\n" or "\r"; a "\r" at the end of one chunk may pair with a "\n" that
// starts the next.
void ClientEventStream::readAvailable()
{
    if (!m_reply)
        return;
    const QByteArray chunk = m_reply->readAll();
    for (char c : chunk) {
        if (m_closed)
            return;
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (c == '\n')
                continue;
        }
        if (c == '\n' || c == '\r') {
            m_skipLineFeed = (c == '\r');
            const QByteArray line = m_pending;
            m_pending.clear();
            handleLine(line);
        } else {
            m_pending.append(c);
        }
    }
}

void ClientEventStream::handleLine(const QByteArray &line)
{
    static const QByteArray prefix("data: ");
    if (!line.startsWith(prefix))
        return;
    const auto parsed = parseJson(QString::fromUtf8(line.mid(prefix.size())).toUtf8());
    if (parsed && parsed->is_object())
        emit received(*parsed);
}

void ClientEventStream::onFinished()
{
    if (m_closed || !m_reply)
        return;
    readAvailable();
    if (!m_closed && !m_pending.isEmpty())
        handleLine(std::exchange(m_pending, QByteArray()));
    if (m_closed || !m_reply)
        return;
    // The status is not examined: Qt's errors for an HTTP status (2xx content, 4xx server codes)
    // only mean the body ended; the rest are failures of the connection.
    const int code = int(m_reply->error());
    const bool statusOnly = (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
    const bool failedRead = code != QNetworkReply::NoError && !statusOnly;
    const QString error = m_reply->errorString();
    m_closed = true;
    m_reply->deleteLater();
    m_reply = nullptr;
    if (failedRead)
        emit failed(error);
    emit finished();
}

} // namespace murvel::client
