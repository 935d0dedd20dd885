#pragma once
#include "common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

namespace murvel {

// The model and tool downloads running now, for GET /api/downloads and the "progress" events of
// the event stream. Each download is known by its kind ("model" or "tool") and name.
class DownloadProgress : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void begin(const QString &kind, const QString &name);
    // A fraction 0..1 and a text. Events go out when the whole percentage or the text's first word
    // changes, so a fast download does not flood the streams with one event per network chunk.
    void update(const QString &kind, const QString &name, double fraction, const QString &text);
    // Ends the download; its last event carries "state" "done" or "failed".
    void finish(const QString &kind, const QString &name, bool ok, const QString &text);

    // [{"kind", "name", "fraction", "text", "state": "running"}], oldest first.
    Json running() const;

signals:
    // {"event": "progress", "kind", "name", "fraction", "text", "state"} as JSON text.
    void progressed(const QByteArray &event);

private:
    struct Entry
    {
        QString kind;
        QString name;
        double fraction = 0;
        QString text;
        int sentPercent = -1;
        QString sentStage;
    };
    Entry *find(const QString &kind, const QString &name);
    void send(Entry &entry, const char *state);

    std::vector<Entry> m_entries;
};

} // namespace murvel
