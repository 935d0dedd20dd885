/*
 * Hashes passwords with PBKDF2-HMAC-SHA256 into a record
 * "pbkdf2_sha256$<iterations>$<salt>$<key>", with salt and key in unpadded base64. Verification
 * also accepts an older form: 64 lowercase hex digits of SHA-256 over the salt, a colon and the
 * password. verifyPassword picks the form by the record's shape; an unknown or malformed record
 * yields a default PasswordCheck. Each check returns the match result and a second flag: always
 * true for the older form, and for PBKDF2 true when the stored count is below the one requested.
 * The async wrappers run the work on a thread pool and free OpenSSL's per-thread state afterwards.
 */
#include "password_hasher.h"

#include "common/secrets.h"

#include <QCoroFuture>
#include <QRandomGenerator>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace murvel::users {
namespace {

const QString kScheme = QStringLiteral("pbkdf2_sha256");
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// A stored count above this is treated as damage rather than spent on.
constexpr int kMaxIterations = 100'000'000;

// Records are written without trailing '=' padding, so fromBase64 must decode with the same
// options.
constexpr auto kBase64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;

QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    // Always a 32-byte key. PKCS5_PBKDF2_HMAC returns 1 on success; anything else throws rather
    // than returning an unfilled buffer.
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     int(salt.size()), iterations, EVP_sha256(), kKeyBytes,
                                     reinterpret_cast<unsigned char *>(key.data()));
    if (ok != 1)
        throw std::runtime_error("Password hashing failed");
    return key;
}

std::optional<QByteArray> fromBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                  kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

bool isLegacyHash(const QString &hash)
{
    static const QString hexDigits = QStringLiteral("0123456789abcdef");
    // Uppercase hex is rejected, so only the exact 64-character lowercase form selects the older
    // check.
    if (hash.size() != 64)
        return false;
    for (QChar c : hash) {
        if (!hexDigits.contains(c))
            return false;
    }
    return true;
}

PasswordCheck verifyLegacy(const QString &password, const StoredPassword &stored)
{
    // The stored salt text and the password are joined with ':' and compared in constant time
    // against the stored digest.
    const QString digest = sha256Hex((stored.salt + QLatin1Char(':') + password).toUtf8());
    return {constantTimeEquals(digest.toLatin1(), stored.hash.toLatin1()), true};
}

PasswordCheck verifyPbkdf2(const QString &password, const StoredPassword &stored, int iterations)
{
    const QStringList parts = stored.hash.split(QLatin1Char('$'));
    // A well-formed record splits into exactly four fields; an extra '$' anywhere makes it
    // malformed.
    if (parts.size() != 4 || parts[0] != kScheme)
        return {};
    bool numeric = false;
    const int storedIterations = parts[1].toInt(&numeric);
    const auto salt = fromBase64(parts[2]);
    const auto key = fromBase64(parts[3]);
    // The iteration count must lie within 1 to 100,000,000, the salt must be non-empty, and the
    // key must be 32 bytes. Otherwise no hashing is attempted.
    if (!numeric || storedIterations < 1 || storedIterations > kMaxIterations || !salt || !key
        || salt->isEmpty() || key->size() != kKeyBytes)
        return {};
    const QByteArray computed = pbkdf2(password.toUtf8(), *salt, storedIterations);
    // Example: a record made with 100000 iterations, checked with 600000 requested, gives true as
    // the second value.
    return {constantTimeEquals(computed, *key), storedIterations < iterations};
}

} // namespace

StoredPassword hashPassword(const QString &password, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // Sixteen bytes from the system generator. The same salt appears as base64 inside the record
    // and, as hex, in the second returned field.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray key = pbkdf2(password.toUtf8(), salt, iterations);
    const QString hash = kScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
        + QString::fromLatin1(salt.toBase64(kBase64)) + QLatin1Char('$')
        + QString::fromLatin1(key.toBase64(kBase64));
    return {hash, QString::fromLatin1(salt.toHex())};
}

PasswordCheck verifyPassword(const QString &password, const StoredPassword &stored, int iterations)
{
    // Dispatch on the "pbkdf2_sha256$" prefix first, then on the older shape.
    if (stored.hash.startsWith(kScheme + QLatin1Char('$')))
        return verifyPbkdf2(password, stored, iterations);
    if (isLegacyHash(stored.hash))
        return verifyLegacy(password, stored);
    return {};
}

namespace {

// Pool threads can outlive OpenSSL's exit-time cleanup, which then never frees the per-thread
// state a hash left behind; release it as soon as the work is done.
struct ReleaseOpenSslThreadState {
    // Runs when the pool task's scope ends, including when pbkdf2 throws and the stack unwinds.
    ~ReleaseOpenSslThreadState() { OPENSSL_thread_stop(); }
};

// Plain functions, not lambdas inside the coroutines: GCC 12 miscompiles lambdas that capture a
// coroutine's by-value parameters.
QFuture<StoredPassword> startHash(QThreadPool *pool, const QString &password, int iterations)
{
    // The lambda captures copies, so the pool task holds no reference to the caller's strings.
    return QtConcurrent::run(pool, [password, iterations] {
        ReleaseOpenSslThreadState release;
        return hashPassword(password, iterations);
    });
}

QFuture<PasswordCheck> startVerify(QThreadPool *pool, const QString &password,
                                   const StoredPassword &stored, int iterations)
{
    return QtConcurrent::run(pool, [password, stored, iterations] {
        ReleaseOpenSslThreadState release;
        return verifyPassword(password, stored, iterations);
    });
}

} // namespace

QCoro::Task<StoredPassword> hashPasswordAsync(QThreadPool *pool, QString password, int iterations)
{
    co_return co_await startHash(pool, password, iterations);
}

QCoro::Task<PasswordCheck> verifyPasswordAsync(QThreadPool *pool, QString password,
                                               StoredPassword stored, int iterations)
{
    co_return co_await startVerify(pool, password, stored, iterations);
}

} // namespace murvel::users
