/*
 * Presents the held drafts array as list rows. Each row is an index into the whole array, so data,
 * draftAt and the roles read the draft JSON directly. A new holder value, a status change or new
 * search results rebuild the rows with a full model reset. A change in the local queue repaints
 * only the pending role. In server search the rows follow the hits and carry their snippets;
 * otherwise titles and tags are matched here.
 */
#include "drafts_model.h"

#include "client/client_state.h"
#include "companion.h"
#include "draft_rules.h"
#include "held_data.h"
#include "json_variant.h"

namespace murvel::app {

DraftsModel::DraftsModel(QObject *parent) : QAbstractListModel(parent), m_holder(holdData(HeldData::drafts))
{
    if (m_holder) {
        connect(m_holder.get(), &client::DataHolder::changed, this, &DraftsModel::takeValue);
        // Read once now, so a value the holder already has shows without waiting for a change.
        takeValue();
    }
    // Search text goes to m_search, and in either mode the rows are rebuilt only when it reports
    // results.
    connect(&m_search, &DraftSearch::resultsChanged, this, &DraftsModel::applyFilter);
    if (client::ClientState *state = Companion::state()) {
        connect(&state->store(), &client::LocalStore::queueChanged, this, &DraftsModel::readPendingEdits);
        readPendingEdits();
    }
}

DraftsModel::~DraftsModel() = default;

bool DraftsModel::loading() const
{
    // Loading counts only while nothing is held yet, so a refetch keeps the old rows on screen.
    return m_holder && m_holder->loading() && m_all.empty();
}

QString DraftsModel::error() const
{
    return m_holder ? m_holder->error() : QString();
}

void DraftsModel::takeValue()
{
    // While the holder loads, the old array and rows stay; stateChanged still goes out so loading
    // is read again.
    if (!m_holder->loading()) {
        const Json &value = m_holder->value();
        // A value that is not an array is held as an empty list.
        m_all = value.is_array() ? value : Json::array();
        applyFilter();
    }
    emit stateChanged();
}

void DraftsModel::readPendingEdits()
{
    client::ClientState *state = Companion::state();
    QSet<QString> edits;
    try {
        if (state->store().isInitialized())
            for (const client::PendingAction &action : state->store().getPendingActions())
                if (action.type == QLatin1String("saveDraft") || action.type == QLatin1String("fillDraft"))
                    edits.insert(jsonString(action.payload, "filename"));
    } catch (const std::exception &) {
        // An unreadable queue marks nothing; the list itself stays usable.
    }
    // An unchanged set emits nothing, so queue changes from other actions cause no repaint.
    if (edits == m_pendingEdits)
        return;
    m_pendingEdits = edits;
    if (!m_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {PendingRole});
}

void DraftsModel::applyFilter()
{
    beginResetModel();
    m_rows.clear();
    m_snippets.clear();
    if (serverSearch()) {
        // The server's order; hits on drafts the list does not hold (yet) are left out.
        QHash<QString, size_t> byName;
        // A duplicate file name keeps the later index, because insert replaces the earlier one.
        for (size_t i = 0; i < m_all.size(); ++i)
            if (m_all[i].is_object())
                byName.insert(jsonString(m_all[i], "filename"), i);
        for (const DraftHit &hit : m_search.hits()) {
            const auto found = byName.constFind(hit.filename);
            // Only the status filter applies to hits; the server already matched the text.
            if (found != byName.constEnd() && draftMatches(m_all[*found], m_statusFilter, QString())) {
                m_rows.push_back(*found);
                m_snippets.push_back(hit.snippetHtml);
            }
        }
    } else {
        for (size_t i = 0; i < m_all.size(); ++i)
            if (m_all[i].is_object() && draftMatches(m_all[i], m_statusFilter, m_searchText))
                m_rows.push_back(i);
    }
    endResetModel();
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
    m_search.setText(text);
    emit filterChanged();
}

int DraftsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant DraftsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    // m_rows holds indexes into m_all, and the row was checked against count above.
    const Json &draft = m_all[m_rows[static_cast<size_t>(index.row())]];
    const auto flag = [&draft](const char *key) {
        const auto it = draft.find(key);
        return it != draft.end() && it->is_boolean() && it->get<bool>();
    };
    switch (role) {
    case FilenameRole:
        return jsonString(draft, "filename");
    case TitleRole:
        return jsonString(draft, "title", QStringLiteral("Untitled"));
    case StatusRole:
        return jsonString(draft, "status", QStringLiteral("Draft"));
    case DateRole:
        return jsonString(draft, "date");
    case ScoredRole:
        return flag("is_scored");
    case HasMediaRole:
        return flag("has_media");
    case MediaCountRole: {
        const auto it = draft.find("media_count");
        return it != draft.end() && it->is_number_integer() ? it->get<int>() : 0;
    }
    case PendingRole:
        return m_pendingEdits.contains(jsonString(draft, "filename"));
    case SnippetRole:
        // Snippets exist only for server rows, so local rows get an empty string.
        return static_cast<size_t>(index.row()) < m_snippets.size() ? m_snippets[static_cast<size_t>(index.row())] : QString();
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
    // The whole draft is converted, not only the fields the row shows.
    return jsonToVariant(m_all[m_rows[static_cast<size_t>(row)]]).toMap();
}

void DraftsModel::refresh()
{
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
