/*
 * Keeps the downloads that are running now, in start order, and emits each change as "progress"
 * event JSON through progressed. begin adds an entry, update changes it, and finish removes it and
 * sends a last event. send records the percentage and first word it sent, so update can skip
 * changes too small to report.
 */
#include "download_progress.h"

#include <algorithm>
#include <cmath>

namespace murvel {
namespace {

Json entryJson(const QString &kind, const QString &name, double fraction, const QString &text, const char *state)
{
    return Json{{"kind", sstr(kind)}, {"name", sstr(name)}, {"fraction", fraction}, {"text", sstr(text)}, {"state", state}};
}

// Returns the first space-separated word, or the whole text when it has no space.
QString stageOf(const QString &text)
{
    return text.section(QLatin1Char(' '), 0, 0);
}

} // namespace

DownloadProgress::Entry *DownloadProgress::find(const QString &kind, const QString &name)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry &e) { return e.kind == kind && e.name == name; });
    return it == m_entries.end() ? nullptr : &*it;
}

void DownloadProgress::begin(const QString &kind, const QString &name)
{
    // Beginning a download that is already listed keeps its progress and only sends it again.
    if (!find(kind, name))
        m_entries.push_back(Entry{kind, name, 0.0, QStringLiteral("Starting download..."), -1, {}});
    send(*find(kind, name), "running");
}

void DownloadProgress::update(const QString &kind, const QString &name, double fraction, const QString &text)
{
    Entry *entry = find(kind, name);
    if (!entry)
        return;
    // Clamped so that sentPercent stays within 0..100: a fraction of 1.3 is sent as 100 percent.
    entry->fraction = std::clamp(fraction, 0.0, 1.0);
    entry->text = text;
    // A fraction of 0.428 after 0.423 floors to 42 both times, so no event goes out unless the
    // first word of the text changed.
    if (int(std::floor(entry->fraction * 100)) != entry->sentPercent || stageOf(text) != entry->sentStage)
        send(*entry, "running");
}

void DownloadProgress::finish(const QString &kind, const QString &name, bool ok, const QString &text)
{
    Entry *entry = find(kind, name);
    if (!entry)
        return;
    // Copied before the erase, because erasing invalidates the pointer; running() no longer lists
    // it once the last event goes out.
    Entry last = *entry;
    m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
    if (ok)
        last.fraction = 1.0;
    last.text = text;
    send(last, ok ? "done" : "failed");
}

void DownloadProgress::send(Entry &entry, const char *state)
{
    entry.sentPercent = int(std::floor(entry.fraction * 100));
    entry.sentStage = stageOf(entry.text);
    Json event = Json{{"event", "progress"}};
    event.update(entryJson(entry.kind, entry.name, entry.fraction, entry.text, state));
    emit progressed(jsonBytes(event));
}

Json DownloadProgress::running() const
{
    Json list = Json::array();
    for (const Entry &entry : m_entries)
        list.push_back(entryJson(entry.kind, entry.name, entry.fraction, entry.text, "running"));
    return list;
}

} // namespace murvel
