/*
 * Runs the drafts screen's server-side full-text search and turns its reply into highlighted hits.
 * Each setText bumps a generation counter and, when the text is long enough and the client is
 * connected, starts a single-shot timer. Its timeout launches the _ask coroutine with the text and
 * generation of that moment, and a reply is used only while its generation is still current.
 * setMode is the one place that sets the mode and failure, and it always emits resultsChanged. The
 * free functions draftHits and markedSnippet reduce the reply to unique draft hits with escaped
 * HTML snippets.
 */
#include "app/companion/draft_search.h"

#include "client/api_errors.h"
#include "client/client_state.h"
#include "app/companion/companion.h"

#include <QPointer>

#include <algorithm>
#include <set>

namespace murvel::app {
namespace {

// One delay is shared by every DraftSearch in the process, starting at kDebounceMs; setDebounceMs
// affects timers started after it.
int &debounceMs()
{
    static int ms = DraftSearch::kDebounceMs;
    return ms;
}

// The server's reason from an error reply ({"error": "..."}), else the whole message.
QString refusalText(const client::ApiException &e)
{
    // If the body is not JSON, or has no non-empty "error" text, the exception's own message is
    // used.
    const auto body = parseJson(e.body().toUtf8());
    if (body && body->is_object())
        if (const QString reason = jsonString(*body, "error"); !reason.isEmpty())
            return reason;
    return QString::fromUtf8(e.what());
}

} // namespace

DraftSearch::DraftSearch(QObject *parent) : QObject(parent)
{
    m_debounce.setSingleShot(true);
    // The lambda reads m_text and m_generation when the timer fires; setText sets both before
    // starting the timer and stops any running timer first, so the request always matches the
    // latest text.
    connect(&m_debounce, &QTimer::timeout, this, [this] { _ask(m_text, m_generation); });
}

void DraftSearch::setDebounceMs(int ms) { debounceMs() = ms; }

void DraftSearch::setText(const QString &text)
{
    m_text = text.trimmed();
    // Every call invalidates any request in flight, even when the trimmed text is unchanged.
    ++m_generation;
    // Hits of the previous text are dropped at once, so they are never shown for the new one.
    m_hits.clear();
    m_debounce.stop();
    client::ClientState *state = Companion::state();
    // The server answers nothing for one letter; titles and tags still can.
    if (m_text.size() < 2) {
        setMode(m_text.isEmpty() ? Mode::none : Mode::local);
        return;
    }
    // When the client is missing or not connected, local matching is used with no failure note.
    if (!state || !state->connected()) {
        setMode(Mode::local);
        return;
    }
    // The mode stays pending through the pause and the request; each keystroke restarts the pause.
    setMode(Mode::pending);
    m_debounce.start(debounceMs());
}

QCoro::Task<void> DraftSearch::_ask(QString text, quint64 generation)
{
    QPointer<DraftSearch> self(this);
    client::ClientState *state = Companion::state();
    Json reply;
    QString failure;
    try {
        if (!state)
            throw client::NetworkError("No client state");
        // At most kHitLimit results of kind "draft" are asked for.
        reply = co_await state->api().search(text, QStringLiteral("draft"), kHitLimit);
    } catch (const client::ApiException &e) {
        // Server refusals may carry a reason in their body; any other exception gives only its
        // message.
        failure = refusalText(e);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A later keystroke owns the list now.
    if (!self || generation != m_generation)
        co_return;
    // A failure falls back to local matching and keeps the reason for note().
    if (!failure.isEmpty()) {
        setMode(Mode::local, failure);
        co_return;
    }
    // draftHits drops results that are not drafts and repeats of a file name.
    m_hits = draftHits(reply);
    setMode(Mode::server);
}

void DraftSearch::setMode(Mode mode, QString failure)
{
    m_mode = mode;
    m_failure = std::move(failure);
    emit resultsChanged();
}

QString DraftSearch::note() const
{
    switch (m_mode) {
    case Mode::none:
        return {};
    case Mode::pending:
        return QStringLiteral("Searching the server...");
    case Mode::server:
        return QStringLiteral("Full-text search on the server");
    case Mode::local:
        // Local mode has three causes, checked in this order: a failed request, a text under two
        // characters, or no connection.
        if (!m_failure.isEmpty())
            return QStringLiteral("Server search failed (") + m_failure + QStringLiteral("): matching titles and tags");
        if (m_text.size() < 2)
            return QStringLiteral("Matching titles and tags");
        return QStringLiteral("Offline: matching titles and tags only");
    }
    // Reached only for a value outside the enum.
    return {};
}

std::vector<DraftHit> draftHits(const Json &reply)
{
    std::vector<DraftHit> hits;
    const auto results = reply.find("results");
    // A reply without a "results" array gives no hits.
    if (results == reply.end() || !results->is_array())
        return hits;
    std::set<QString> seen;
    for (const Json &result : *results) {
        if (!result.is_object() || jsonString(result, "kind") != QLatin1String("draft"))
            continue;
        const QString filename = jsonString(result, "filename");
        // Results without a file name are skipped, and a second result for the same file is
        // dropped, keeping the first in the server's order.
        if (filename.isEmpty() || !seen.insert(filename).second)
            continue;
        const auto marks = result.find("highlights");
        // A missing "highlights" passes a null Json, which markedSnippet reads as no marks.
        hits.push_back({filename, markedSnippet(jsonString(result, "snippet"), marks != result.end() ? *marks : Json())});
    }
    return hits;
}

QString markedSnippet(const QString &snippet, const Json &highlights)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    if (highlights.is_array())
        for (const Json &range : highlights)
            if (range.is_array() && range.size() == 2 && range[0].is_number_integer() && range[1].is_number_integer()) {
                const qsizetype start = range[0].get<qint64>(), length = range[1].get<qint64>();
                if (start >= 0 && length > 0 && start < snippet.size())
                    ranges.emplace_back(start, std::min(start + length, snippet.size()));
            }
    // Sorting by start, then end, lets the snippet be walked once from left to right.
    std::sort(ranges.begin(), ranges.end());
    QString out;
    qsizetype at = 0;
    for (const auto &[start, end] : ranges) {
        if (start < at)
            continue; // overlapping marks: the first one wins
        // The text before each mark and the mark itself are escaped separately, so a '<' in the
        // snippet cannot break the <b> tags; the text after the last mark is added on return.
        out += snippet.mid(at, start - at).toHtmlEscaped() + QStringLiteral("<b>") + snippet.mid(start, end - start).toHtmlEscaped()
               + QStringLiteral("</b>");
        at = end;
    }
    return out + snippet.mid(at).toHtmlEscaped();
}

} // namespace murvel::app
