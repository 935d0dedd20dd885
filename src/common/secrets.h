#pragma once
#include <QByteArray>
#include <QString>

namespace murvel {

// 32 random bytes in URL-safe Base64 without padding: 43 characters.
QString generateToken();

// A random version-4 UUID in its lower-case text form.
QString generateUuid4();

// Equality whose running time does not depend on where the texts differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
inline bool constantTimeEquals(const QString &a, const QString &b)
{
    return constantTimeEquals(a.toUtf8(), b.toUtf8());
}

QString sha256Hex(const QByteArray &data);

// The first eight characters followed by "...", for console lines.
QString maskSecret(const QString &secret);

} // namespace murvel
