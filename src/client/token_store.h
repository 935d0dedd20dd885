#pragma once
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace murvel::client {

// Keeps the server token in the operating system's credential store. Where no credential store
// answers, the token goes to a file in the settings folder that only the user can read, and
// `usesFallbackFile` says so (the settings screen tells the user where the token is kept).
class TokenStore
{
public:
    static constexpr const char *kService = "Murvelbox";
    static constexpr const char *kKey = "authToken";
    static constexpr const char *kFallbackFileName = "murvelbox_token";

    // `settingsDir` holds the fallback file; `useKeychain` false goes straight to the file.
    explicit TokenStore(QString settingsDir, bool useKeychain = true);

    // The stored token, or nothing when none is stored. Throws when neither store can be read.
    QCoro::Task<std::optional<QString>> read();
    // Throws when neither store can be written.
    QCoro::Task<void> write(QString token);

    bool usesFallbackFile() const { return m_fallback; }
    QString fallbackFilePath() const;
    // Where the token is kept, for the settings screen.
    QString location() const;

private:
    enum class KeychainResult { Ok, Missing, Unavailable };
    QCoro::Task<KeychainResult> keychainRead(QString *token);
    QCoro::Task<KeychainResult> keychainWrite(QString token);
    std::optional<QString> readFile() const;
    void writeFile(const QString &token) const;

    QString m_settingsDir;
    bool m_fallback;
    QString m_lastKeychainError;
};

} // namespace murvel::client
