/*
 * Exposes the held drafts list to QML as a list model of filtered rows. The DataHolder's value is
 * turned into DraftSummary entries once per revision. Each new value, status filter or set of
 * search results goes through filteredRows and updateRows, which rewrite only the stretch of rows
 * that differs. The search text goes to DraftSearch, whose resultsChanged brings either the
 * server's hits in server order or local matching on titles and tags. A set of file names with
 * queued "saveDraft" or "fillDraft" actions, read from the local store's queue, marks rows as
 * pending, and lookups by row or by name return the full draft object from the holder's current
 * value.
 */
#include "app/companion/drafts_model.h"

#include "client/client_state.h"
#include "app/companion/companion.h"
#include "app/companion/draft_rules.h"
#include "app/companion/held_data.h"
#include "app/shell/json_variant.h"

namespace murvel::app {

// holdData may give no holder; the model then stays empty and reports no loading or error.
DraftsModel::DraftsModel(QObject *parent) : QAbstractListModel(parent), m_holder(holdData(HeldData::drafts))
{
    if (m_holder) {
        connect(m_holder.get(), &client::DataHolder::changed, this, &DraftsModel::takeValue);
        takeValue();
    }
    connect(&m_search, &DraftSearch::resultsChanged, this, &DraftsModel::applyFilter);
    if (client::ClientState *state = Companion::state()) {
        // The pending marks follow the local queue; without a client state no row is ever marked
        // pending.
        connect(&state->store(), &client::LocalStore::queueChanged, this, &DraftsModel::readPendingEdits);
        readPendingEdits();
    }
}

DraftsModel::~DraftsModel() = default;

bool DraftsModel::loading() const
{
    // Loading shows only while there are no drafts yet; a refresh over an existing list keeps it
    // on screen.
    return m_holder && m_holder->loading() && m_drafts.empty();
}

QString DraftsModel::error() const
{
    return m_holder ? m_holder->error() : QString();
}

const Json &DraftsModel::all() const
{
    // A held value that is not an array reads as an empty array.
    static const Json none = Json::array();
    return m_holder && m_holder->value().is_array() ? m_holder->value() : none;
}

void DraftsModel::takeValue()
{
    // The holder also announces the start of a computation; only a new value changes the rows.
    if (m_holder->revision() != m_revision) {
        m_revision = m_holder->revision();
        const Json &value = all();
        m_drafts.clear();
        m_drafts.reserve(value.size());
        // Non-object entries are skipped, but source keeps the index into the held array, e.g.
        // [object, 5, object] gives sources 0 and 2.
        for (size_t i = 0; i < value.size(); ++i)
            if (value[i].is_object())
                m_drafts.push_back(summarizeDraft(value[i], i));
        // The rows are rebuilt with the current filters before draftsReplaced tells listeners the
        // whole set changed.
        updateRows(filteredRows());
        emit draftsReplaced();
    }
    // stateChanged goes out on every holder change, so loading and error update even when no new
    // value came.
    emit stateChanged();
}

void DraftsModel::readPendingEdits()
{
    client::ClientState *state = Companion::state();
    QSet<QString> edits;
    try {
        // An uninitialized store adds nothing, just like an unreadable queue.
        if (state->store().isInitialized())
            for (const client::PendingAction &action : state->store().getPendingActions())
                if (action.type == QLatin1String("saveDraft") || action.type == QLatin1String("fillDraft"))
                    edits.insert(jsonString(action.payload, "filename"));
    } catch (const std::exception &) {
        // An unreadable queue marks nothing; the list itself stays usable.
    }
    // An unchanged set emits nothing; otherwise only PendingRole of all shown rows is announced.
    if (edits == m_pendingEdits)
        return;
    m_pendingEdits = edits;
    if (!m_shown.empty())
        emit dataChanged(index(0), index(count() - 1), {PendingRole});
}

std::vector<DraftsModel::Row> DraftsModel::filteredRows() const
{
    std::vector<Row> rows;
    // In this branch the status filter gets an empty query, because the hits already come from the
    // server's text match.
    if (serverSearch()) {
        // The server's order; hits on drafts the list does not hold (yet) are left out.
        QHash<QString, size_t> byName;
        for (size_t i = 0; i < m_drafts.size(); ++i)
            byName.insert(m_drafts[i].filename, i);
        const DraftFilter status(m_statusFilter, QString());
        for (const DraftHit &hit : m_search.hits()) {
            const auto found = byName.constFind(hit.filename);
            // E.g. hits c, a, z with drafts a to c held give rows c then a, and z is left out.
            if (found != byName.constEnd() && status(m_drafts[*found]))
                rows.push_back(Row{m_drafts[*found], hit.snippetHtml});
        }
    } else {
        // Otherwise titles and tags are matched locally with the untrimmed search text.
        const DraftFilter matches(m_statusFilter, m_searchText);
        rows.reserve(m_drafts.size());
        for (const DraftSummary &draft : m_drafts)
            if (matches(draft))
                rows.push_back(Row{draft, QString()});
    }
    return rows;
}

// Only the rows that differ change: the list keeps (and reuses) its other delegates, where a
// reset would make new ones at each keystroke and leave the old ones to the collector.
void DraftsModel::applyFilter()
{
    updateRows(filteredRows());
    emit filtered();
}

// Finds the longest shared prefix (head) and suffix (tail) by file name, removes the old middle
// and inserts the new one. E.g. shown a, b, c, d and new a, x, d give head 1 and tail 1, so rows 1
// to 2 are removed and x is inserted at 1.
void DraftsModel::updateRows(std::vector<Row> rows)
{
    const auto same = [](const Row &a, const Row &b) { return a.draft.filename == b.draft.filename; };
    const size_t oldCount = m_shown.size();
    const size_t newCount = rows.size();
    size_t head = 0;
    while (head < oldCount && head < newCount && same(m_shown[head], rows[head]))
        ++head;
    size_t tail = 0;
    // The suffix stops where the prefix ends, so no row counts twice, and head never exceeds
    // either count, so the unsigned subtractions cannot wrap.
    while (tail < oldCount - head && tail < newCount - head && same(m_shown[oldCount - 1 - tail], rows[newCount - 1 - tail]))
        ++tail;
    if (oldCount - head - tail > 0) {
        beginRemoveRows({}, int(head), int(oldCount - tail - 1));
        // m_shown changes between each begin and end call, so the row count the view sees matches
        // each step.
        m_shown.erase(m_shown.begin() + qsizetype(head), m_shown.begin() + qsizetype(oldCount - tail));
        endRemoveRows();
    }
    if (newCount - head - tail > 0) {
        beginInsertRows({}, int(head), int(newCount - tail - 1));
        m_shown.insert(m_shown.begin() + qsizetype(head), rows.begin() + qsizetype(head),
                       rows.begin() + qsizetype(newCount - tail));
        endInsertRows();
    }
    // The rows kept in place may have new titles, states or places in the held value.
    m_shown = std::move(rows);
    // Kept rows may hold new data, so all rows are announced when any was kept; when none was kept
    // the insert already covers every row.
    if (head + tail > 0)
        emit dataChanged(index(0), index(count() - 1));
    // countChanged goes out only when the number of rows differs.
    if (oldCount != newCount)
        emit countChanged();
}

void DraftsModel::setStatusFilter(const QString &filter)
{
    if (filter == m_statusFilter)
        return;
    m_statusFilter = filter;
    applyFilter();
    emit filterChanged();
}

void DraftsModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    // DraftSearch emits resultsChanged at once in every case of setText, which runs applyFilter,
    // so this method does not filter itself.
    m_search.setText(text);
    emit filterChanged();
}

int DraftsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant DraftsModel::data(const QModelIndex &index, int role) const
{
    // A row past the shown count gives an empty value.
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_shown[static_cast<size_t>(index.row())];
    const DraftSummary &draft = row.draft;
    switch (role) {
    case FilenameRole:
        return draft.filename;
    case TitleRole:
        // An empty title shows "Untitled" and an empty status shows "Draft", while filtering still
        // uses the empty values.
        return draft.title.isEmpty() ? QStringLiteral("Untitled") : draft.title;
    case StatusRole:
        return draft.status.isEmpty() ? QStringLiteral("Draft") : draft.status;
    case DateRole:
        return draft.date;
    case ScoredRole:
        return draft.isScored;
    case HasMediaRole:
        return draft.hasMedia;
    case MediaCountRole:
        return draft.mediaCount;
    case PendingRole:
        // Pending is looked up when read, so readPendingEdits only has to announce the role.
        return m_pendingEdits.contains(draft.filename);
    case SnippetRole:
        return row.snippet;
    default:
        return {};
    }
}

QHash<int, QByteArray> DraftsModel::roleNames() const
{
    return {{FilenameRole, "filename"}, {TitleRole, "title"},       {StatusRole, "status"},
            {DateRole, "date"},         {ScoredRole, "isScored"},    {HasMediaRole, "hasMedia"},
            {MediaCountRole, "mediaCount"}, {PendingRole, "pendingEdit"}, {SnippetRole, "snippet"}};
}

QVariantMap DraftsModel::draftAt(int row) const
{
    if (row < 0 || row >= count())
        return {};
    // source indexes the value of the last revision taken; an index beyond the current array gives
    // an empty map.
    const size_t source = m_shown[static_cast<size_t>(row)].draft.source;
    return source < all().size() ? jsonToVariant(all()[source]).toMap() : QVariantMap();
}

QVariantMap DraftsModel::draftNamed(const QString &filename) const
{
    // Searches every held draft, not only the shown rows, and returns the first with that name.
    for (const DraftSummary &draft : m_drafts)
        if (draft.filename == filename)
            return jsonToVariant(all()[draft.source]).toMap();
    return {};
}

void DraftsModel::refresh()
{
    // Invalidating makes the holder compute again; the new value arrives through takeValue.
    if (m_holder)
        m_holder->invalidate();
}

QVariantList DraftsModel::scorecard(const QString &content) const
{
    QVariantList rows;
    for (const ScoreRow &row : parseScorecard(content))
        rows << QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value},
                            {QStringLiteral("fill"), scoreFill(row.value)}};
    return rows;
}

QString DraftsModel::markdown(const QString &title, const QString &content) const
{
    return draftMarkdown(title, content);
}

} // namespace murvel::app
