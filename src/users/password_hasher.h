#pragma once
#include <QCoro/QCoroTask>
#include <QString>

class QThreadPool;

namespace murvel::users {

inline constexpr int kDefaultPasswordIterations = 600'000;

// What the users table keeps for a password: `hash` goes to password_hash, `salt` to salt.
struct StoredPassword
{
    QString hash;
    QString salt;
};

// New form: "pbkdf2_sha256$<iterations>$<salt b64>$<hash b64>" (PBKDF2-HMAC-SHA256, 16-byte salt,
// 32-byte key); the salt column holds the same salt as 32 lower-case hex digits.
StoredPassword hashPassword(const QString &password, int iterations);

struct PasswordCheck
{
    bool matches = false;
    // The stored form is older or weaker than what new hashes use; rewrite it after a good login.
    bool needsRehash = false;
};

// Checks a password against the new form or the older SHA-256(salt + ":" + password) hex form.
PasswordCheck verifyPassword(const QString &password, const StoredPassword &stored, int iterations);

// The same on a thread of `pool`, so a login never stalls the event loop.
QCoro::Task<StoredPassword> hashPasswordAsync(QThreadPool *pool, QString password, int iterations);
QCoro::Task<PasswordCheck> verifyPasswordAsync(QThreadPool *pool, QString password,
                                               StoredPassword stored, int iterations);

} // namespace murvel::users
