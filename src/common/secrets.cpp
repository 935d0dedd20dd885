/*
 * Produces random tokens and UUIDs from the system generator, compares secrets in time independent
 * of their content, and hashes or masks them for display.
 */
#include "secrets.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUuid>

#include <openssl/crypto.h>

namespace murvel {

QString generateToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString generateUuid4()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122 variant.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Compare digests so that the lengths of the inputs do not show either.
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // Both digests are 32 bytes, so the fixed-length comparison always covers whole digests.
    return CRYPTO_memcmp(da.constData(), db.constData(), size_t(da.size())) == 0;
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString maskSecret(const QString &secret)
{
    return secret.left(8) + QStringLiteral("...");
}

} // namespace murvel
