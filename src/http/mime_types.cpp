/*
 * Maps a file name to a media type by its extension: the system MIME database first, then a small
 * override table, then application/octet-stream.
 */
#include "mime_types.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace murvel::http {

namespace {

// Extensions the system's MIME database does not know.
QByteArray overrideFor(const QString &name)
{
    static const struct
    {
        const char *suffix;
        const char *type;
    } kOverrides[] = {{"webmanifest", "application/manifest+json"}};
    // suffix() is the text after the last dot, lowered so "X.WEBMANIFEST" matches the table too.
    const QString suffix = QFileInfo(name).suffix().toLower();
    for (const auto &entry : kOverrides) {
        if (suffix == QLatin1String(entry.suffix))
            return entry.type;
    }
    return {};
}

} // namespace

QByteArray mimeTypeForFileName(const QString &name)
{
    // Built once and shared by all calls; MatchExtension looks only at the name, so names of files
    // that do not exist work too.
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // The database's default type means it did not recognise the extension, so the override table
    // gets its chance, e.g. "app.webmanifest" gives application/manifest+json when the database
    // does not know it.
    if (type.isValid() && !type.isDefault())
        return type.name().toUtf8();
    const QByteArray fallback = overrideFor(name);
    return fallback.isEmpty() ? QByteArrayLiteral("application/octet-stream") : fallback;
}

} // namespace murvel::http
