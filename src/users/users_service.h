#pragma once
#include "common/json.h"
#include "login_throttle.h"
#include "password_hasher.h"
#include "users_clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <initializer_list>
#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace murvel::users {

struct UsersOptions
{
    int passwordIterations = kDefaultPasswordIterations;
    Clock clock;  // empty: the system clock
    // Where passwords are hashed; empty: a pool of the store's own, one thread per core.
    QThreadPool *hashPool = nullptr;
    ThrottleSettings loginThrottle;
};

inline constexpr qint64 kSessionLifetimeSeconds = 30LL * 24 * 60 * 60;

// Accounts, sessions, groups, shares, comments and the activity log in one SQLite file.
// Every operation runs on the event loop; only password hashing is moved to a worker thread.
// Operations throw on database errors (a duplicate name, a missing referenced row) and when the
// store is closed.
class UsersService : public QObject
{
    Q_OBJECT
public:
    UsersService(QString dbPath, std::optional<QString> initialAdminPassword,
                 UsersOptions options = {}, QObject *parent = nullptr);
    ~UsersService() override;

    // Opens or creates the file, its schema and, on an empty store, the administrator. Throws.
    void open();
    void close();
    bool isOpen() const { return bool(_db); }

    // Users. Records never carry the hash or the salt.
    QCoro::Task<Json> createUser(std::optional<QString> displayName, QString password, QString role,
                                 QString username);
    std::optional<Json> getUser(const QString &id);
    std::optional<Json> getUserByUsername(const QString &username);
    Json listUsers(bool includeInactive);
    QCoro::Task<std::optional<Json>> updateUser(QString id, std::optional<QString> displayName,
                                                std::optional<QString> password,
                                                std::optional<QString> role);
    bool deactivateUser(const QString &id);
    QCoro::Task<std::optional<Json>> authenticate(QString username, QString password);

    // Sessions. The client gets the token; the table keeps only its SHA-256.
    QString createSession(const QString &userId);
    std::optional<Json> validateSession(const QString &token);
    // Ends one session; false when there was none with that token.
    bool endSession(const QString &token);
    // Ends every session of the user except `keepToken`'s (a password change keeps the session
    // that made it).
    void endSessionsOf(const QString &userId, const std::optional<QString> &keepToken = std::nullopt);
    // Active users with the role "admin".
    qint64 activeAdminCount();

    // Groups.
    Json createGroup(const QString &creatorId, const std::optional<QString> &description,
                     const QString &name);
    Json listGroups();
    std::optional<Json> getGroup(const QString &id);
    Json getGroupMembers(const QString &groupId);
    std::optional<Json> updateGroup(const QString &id, const std::optional<QString> &description,
                                    const std::optional<QString> &name);
    bool deleteGroup(const QString &id);
    void addGroupMember(const QString &groupId, const QString &userId);
    void removeGroupMember(const QString &groupId, const QString &userId);
    Json getGroupsForUser(const QString &userId);

    // Shares.
    Json shareEntity(const QString &entityId, const QString &entityType, const QString &permission,
                     const QString &sharedBy, const std::optional<QString> &sharedWithGroup,
                     const std::optional<QString> &sharedWithUser);
    Json getSharesForEntity(const QString &entityType, const QString &entityId);
    Json getSharedWithUser(const QString &userId);
    std::optional<Json> getShare(const QString &id);
    bool unshare(const QString &id);
    // May comment on the entity: admins and editors, and users it is shared with for comment or edit.
    bool canUserAccess(const QString &entityId, const QString &entityType, const QString &userId);
    // May read it, its comments and shares: the same, with a view share enough.
    bool canUserView(const QString &entityId, const QString &entityType, const QString &userId);

    // Comments.
    Json addComment(const QString &content, const QString &entityId, const QString &entityType,
                    const std::optional<QString> &parentId, const QString &userId);
    std::optional<Json> getComment(const QString &id);
    Json getCommentsForEntity(const QString &entityType, const QString &entityId);
    Json getReplies(const QString &commentId);
    // The top-level comments, each with "replies": its direct replies, in two queries.
    Json getCommentThreads(const QString &entityType, const QString &entityId);
    std::optional<Json> updateComment(const QString &id, const QString &content);
    bool deleteComment(const QString &id);

    // Activity.
    void logActivity(const QString &action, const QString &userId,
                     const std::optional<QString> &entityType = std::nullopt,
                     const std::optional<QString> &entityId = std::nullopt,
                     const std::optional<Json> &details = std::nullopt);
    Json getRecentActivity(qint64 limit, qint64 offset);
    Json getActivityForUser(const QString &userId, qint64 limit, qint64 offset);
    Json getActivityForEntity(const QString &entityType, const QString &entityId, qint64 limit,
                              qint64 offset);

    LoginThrottle &loginThrottle() { return _throttle; }
    QString nowIso() const;

private:
    SQLite::Database &_database();
    bool _reaches(const QString &entityId, const QString &entityType, const QString &userId, int rank);
    void _createTables();
    void _ensureDefaultAdmin();
    void _insertUser(const QString &id, const QString &username, const QString &displayName,
                     const StoredPassword &password, const QString &role);
    void _setLastLogin(const QString &id);
    bool _credentialsUnchanged(const QString &id, const QString &hash);
    void _replacePassword(const QString &id, const StoredPassword &fresh, const QString &oldHash);
    // Runs one statement whose parameters are all text.
    void _execute(const char *sql, std::initializer_list<QString> args);
    // The first row or all rows of a query whose parameters are all text.
    std::optional<Json> _row(const std::string &sql, std::initializer_list<QString> args);
    Json _rows(const std::string &sql, std::initializer_list<QString> args);
    Json _activity(const QString &where, const QList<QString> &args, qint64 limit, qint64 offset);
    static Json _decodeDetails(Json rows);

    QString _dbPath;
    std::optional<QString> _initialAdminPassword;
    UsersOptions _options;
    LoginThrottle _throttle;
    // Its own threads, so logins neither wait behind other background work nor hold it up, and the
    // threads end with the store.
    std::unique_ptr<QThreadPool> _ownHashPool;
    QThreadPool *_hashPool = nullptr;
    std::unique_ptr<SQLite::Database> _db;
};

} // namespace murvel::users
