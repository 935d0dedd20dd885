#pragma once
#include "common/json.h"
#include "app/companion/draft_rules.h"
#include "app/companion/draft_search.h"

#include <QAbstractListModel>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace murvel::client {
class DataHolder;
}

namespace murvel::app {

// The drafts list as the drafts screen shows it: the held drafts value filtered by the status
// chip and the search, with the drafts whose edit waits in the queue marked as pending. Rows hold
// only what the list shows; the whole draft is read from the held value when one is opened. A new
// value (the cached list, then the server's) changes only the rows that differ, so the list keeps
// its place; a new filter starts the list afresh.
class DraftsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString statusFilter READ statusFilter WRITE setStatusFilter NOTIFY filterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filterChanged)
    Q_PROPERTY(QString searchNote READ searchNote NOTIFY filtered)
    Q_PROPERTY(bool serverSearch READ serverSearch NOTIFY filtered)
public:
    enum Role { FilenameRole = Qt::UserRole + 1, TitleRole, StatusRole, DateRole, ScoredRole, HasMediaRole, MediaCountRole, PendingRole, SnippetRole };

    explicit DraftsModel(QObject *parent = nullptr);
    ~DraftsModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loading() const;
    QString error() const;
    int count() const { return static_cast<int>(m_shown.size()); }
    QString statusFilter() const { return m_statusFilter; }
    QString searchText() const { return m_searchText; }
    void setStatusFilter(const QString &filter);
    void setSearchText(const QString &text);
    // Which search the list shows: the server's full text, or titles and tags matched here.
    QString searchNote() const { return m_search.note(); }
    bool serverSearch() const { return m_search.mode() == DraftSearch::Mode::server; }

    // The whole draft object of a listed row, as QML maps and lists.
    Q_INVOKABLE QVariantMap draftAt(int row) const;
    // The whole draft object of that file name in the held value; empty when it is not there.
    Q_INVOKABLE QVariantMap draftNamed(const QString &filename) const;
    Q_INVOKABLE void refresh();
    // The scorecard rows of a content: "label", "value" and the bar's "fill".
    Q_INVOKABLE QVariantList scorecard(const QString &content) const;
    Q_INVOKABLE QString markdown(const QString &title, const QString &content) const;

signals:
    void stateChanged();
    void countChanged();
    void filterChanged();
    // A new value replaced the drafts (the listing without contents by the whole one, the cached
    // list by the server's): an open draft is read again.
    void draftsReplaced();
    // The rows follow a new filter or search results (and the note says which): the list starts
    // again at its top.
    void filtered();

private:
    struct Row
    {
        DraftSummary draft;
        QString snippet; // server search only
    };

    void takeValue();
    void readPendingEdits();
    // The rows for the current value and filter.
    std::vector<Row> filteredRows() const;
    void applyFilter();
    // Replaces the shown rows by removing and inserting only the run that differs.
    void updateRows(std::vector<Row> rows);
    const Json &all() const;

    std::shared_ptr<client::DataHolder> m_holder;
    int m_revision = -1;
    std::vector<DraftSummary> m_drafts; // every draft of the held value
    std::vector<Row> m_shown;
    DraftSearch m_search;
    QSet<QString> m_pendingEdits;
    QString m_statusFilter = QStringLiteral("All");
    QString m_searchText;
};

} // namespace murvel::app
