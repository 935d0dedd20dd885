#pragma once
#include "common/json.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace murvel::app {

// One draft the server's full-text search found, best first.
struct DraftHit
{
    QString filename;
    QString snippetHtml; // the snippet escaped, the matched words in <b>
};

// The drafts screen's search: asks the server (debounced) while it is reachable, and says when the
// screen has to fall back to matching titles and tags itself.
class DraftSearch : public QObject
{
    Q_OBJECT
public:
    enum class Mode { none, pending, server, local };
    static constexpr int kDebounceMs = 250;
    static constexpr int kHitLimit = 100;

    explicit DraftSearch(QObject *parent = nullptr);

    // A new search text: local results at once, the server's after the pause.
    void setText(const QString &text);
    Mode mode() const { return m_mode; }
    // The server's hits for the current text (server mode only).
    const std::vector<DraftHit> &hits() const { return m_hits; }
    // What the list shows, in words.
    QString note() const;

    static void setDebounceMs(int ms);

signals:
    void resultsChanged();

private:
    QCoro::Task<void> _ask(QString text, quint64 generation);
    void setMode(Mode mode, QString failure = {});

    QTimer m_debounce;
    QString m_text;
    quint64 m_generation = 0;
    Mode m_mode = Mode::none;
    std::vector<DraftHit> m_hits;
    QString m_failure;
};

// The reply's draft hits: one per file name, in the server's order.
std::vector<DraftHit> draftHits(const Json &reply);
// The snippet as styled text: everything escaped, the [offset, length] ranges (UTF-16) in <b>.
QString markedSnippet(const QString &snippet, const Json &highlights);

} // namespace murvel::app
