/*
 * Keeps the auth token in the system credential store through QtKeychain, falling back to an
 * owner-only file beside the settings file. Each keychain job runs with a ten-second limit. A
 * timeout, or an answer of no backend, not implemented or other error, switches the object to the
 * file for the rest of its life; any other keychain error throws. Reading moves a token found only
 * in the file into the credential store, and every successful keychain write deletes the file.
 */
#include "token_store.h"

#include "common/atomic_file.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace murvel::client {
namespace {
constexpr std::chrono::milliseconds kKeychainTimeout{10000};

using JobPtr = std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job *)>;

JobPtr owned(QKeychain::Job *job)
{
    // With auto-delete off, the job lives until its JobPtr releases it, and the deleter then hands
    // it to deleteLater.
    job->setAutoDelete(false);
    job->setKey(QLatin1String(TokenStore::kKey));
    return JobPtr(job, [](QKeychain::Job *j) { j->deleteLater(); });
}

// Runs the job; false when it did not finish in time.
QCoro::Task<bool> run(QKeychain::Job *job)
{
    job->start();
    // With a timeout, qCoro gives an empty optional when finished is not emitted within
    // kKeychainTimeout.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    co_return finished.has_value();
}

bool noStoreAnswers(QKeychain::Error error)
{
    // These errors are taken as no usable store rather than a bad entry, so callers switch to the
    // file instead of failing.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
           || error == QKeychain::OtherError;
}
} // namespace

// m_fallback starts true when the keychain is not wanted, so every call then goes straight to the
// file.
TokenStore::TokenStore(QString settingsDir, bool useKeychain)
    : m_settingsDir(std::move(settingsDir)), m_fallback(!useKeychain)
{
}

QString TokenStore::fallbackFilePath() const { return QDir(m_settingsDir).filePath(QLatin1String(kFallbackFileName)); }

QString TokenStore::location() const
{
    if (m_fallback)
        return QStringLiteral("in the file ") + fallbackFilePath() + QStringLiteral(" (readable by you only)");
    return QStringLiteral("in the system's credential store");
}

QCoro::Task<TokenStore::KeychainResult> TokenStore::keychainRead(QString *token)
{
    JobPtr job = owned(new QKeychain::ReadPasswordJob(QLatin1String(kService)));
    const bool finished = co_await run(job.get());
    if (!finished)
        co_return KeychainResult::Unavailable;
    if (job->error() == QKeychain::NoError) {
        *token = static_cast<QKeychain::ReadPasswordJob *>(job.get())->textData();
        co_return KeychainResult::Ok;
    }
    if (job->error() == QKeychain::EntryNotFound)
        co_return KeychainResult::Missing;
    // The error text is kept for both outcomes below, whether the store counts as unavailable or
    // the call throws.
    m_lastKeychainError = job->errorString();
    if (noStoreAnswers(job->error()))
        co_return KeychainResult::Unavailable;
    throw std::runtime_error("Cannot read the token from the credential store: " + m_lastKeychainError.toStdString());
}

QCoro::Task<TokenStore::KeychainResult> TokenStore::keychainWrite(QString token)
{
    auto *write = new QKeychain::WritePasswordJob(QLatin1String(kService));
    JobPtr job = owned(write);
    write->setTextData(token);
    const bool finished = co_await run(job.get());
    if (!finished)
        co_return KeychainResult::Unavailable;
    if (job->error() == QKeychain::NoError)
        co_return KeychainResult::Ok;
    m_lastKeychainError = job->errorString();
    if (noStoreAnswers(job->error()))
        co_return KeychainResult::Unavailable;
    throw std::runtime_error("Cannot store the token in the credential store: " + m_lastKeychainError.toStdString());
}

std::optional<QString> TokenStore::readFile() const
{
    const auto bytes = readWholeFile(fallbackFilePath());
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void TokenStore::writeFile(const QString &token) const
{
    if (!QDir().mkpath(m_settingsDir))
        throw std::runtime_error("Cannot create the settings folder " + m_settingsDir.toStdString());
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile file(fallbackFilePath());
    // The temporary file is restricted before the token is in it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly))
        throw std::runtime_error("Cannot write the token file: " + file.errorString().toStdString());
    file.write(token.toUtf8());
    // Permissions are set again on the final path, and a failure of the commit or of this step
    // throws.
    if (!commitWhole(file) || !QFile::setPermissions(fallbackFilePath(), ownerOnly))
        throw std::runtime_error("Cannot write the token file: " + file.errorString().toStdString());
}

QCoro::Task<std::optional<QString>> TokenStore::read()
{
    if (!m_fallback) {
        QString token;
        const KeychainResult result = co_await keychainRead(&token);
        if (result == KeychainResult::Ok)
            co_return token;
        if (result == KeychainResult::Missing) {
            // A token kept in the file while no credential store answered moves into the store.
            const std::optional<QString> fromFile = readFile();
            if (!fromFile)
                co_return std::nullopt;
            const KeychainResult moved = co_await keychainWrite(*fromFile);
            // The file is deleted only once the store holds the token; otherwise it stays to be
            // moved on a later read. The token is returned either way.
            if (moved == KeychainResult::Ok)
                QFile::remove(fallbackFilePath());
            co_return fromFile;
        }
        // After a timeout or a no-store answer, this read and every later read and write use the
        // file.
        m_fallback = true;
    }
    co_return readFile();
}

QCoro::Task<void> TokenStore::write(QString token)
{
    if (!m_fallback) {
        const KeychainResult written = co_await keychainWrite(token);
        if (written == KeychainResult::Ok) {
            QFile::remove(fallbackFilePath());
            co_return;
        }
        m_fallback = true;
    }
    writeFile(token);
}

} // namespace murvel::client
