/*
 * Turns the backup manifest into indented JSON and parses it back. toBytes writes all three folder
 * keys, with null for a data or media folder that lies inside another. fromBytes accepts only a
 * document whose format number equals kFormat. It reads every other field leniently, so a missing
 * or mistyped field becomes empty or false instead of failing.
 */
#include "backup_manifest.h"

#include "backup_archive.h"

namespace murvel::backup {
namespace {

// Empty when the key is missing or holds anything but a string.
QString optionalText(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

} // namespace

QByteArray Manifest::toBytes() const
{
    Json folders = Json::object();
    folders[kAppFolder] = sstr(appDir);
    // Null rather than an empty string marks a folder that was stored inside another.
    folders[kDataFolder] = dataDir.isEmpty() ? Json() : Json(sstr(dataDir));
    folders[kMediaFolder] = mediaDir.isEmpty() ? Json() : Json(sstr(mediaDir));
    const Json document{{"murvelbox_backup", kFormat},
                        {"created", sstr(created)},
                        {"version", sstr(version)},
                        {"with_secrets", withSecrets},
                        {"folders", folders}};
    // Indented by two spaces and ended with a newline.
    return jsonBytes(document, 2) + '\n';
}

Manifest Manifest::fromBytes(const QByteArray &bytes, const QString &backupFile)
{
    const std::optional<Json> document = parseJson(bytes);
    if (!document || !document->is_object() || !document->contains("murvelbox_backup"))
        throw BackupError(QStringLiteral("%1 is not a Murvelbox backup").arg(backupFile));
    const Json &format = (*document)["murvelbox_backup"];
    // Any value other than the integer kFormat is refused, whether text, a float or another
    // number; the message quotes the value as JSON, e.g. 2.
    if (!format.is_number_integer() || format.get<int>() != kFormat)
        throw BackupError(QStringLiteral("%1 was written by a newer Murvelbox (backup format %2); restore it with that version")
                              .arg(backupFile, qstr(format.dump())));
    Manifest manifest;
    manifest.created = optionalText(*document, "created");
    manifest.version = optionalText(*document, "version");
    auto secrets = document->find("with_secrets");
    // Only a JSON true counts; the text "true" or the number 1 gives false.
    manifest.withSecrets = secrets != document->end() && secrets->is_boolean() && secrets->get<bool>();
    auto folders = document->find("folders");
    if (folders != document->end() && folders->is_object()) {
        manifest.appDir = optionalText(*folders, kAppFolder);
        manifest.dataDir = optionalText(*folders, kDataFolder);
        manifest.mediaDir = optionalText(*folders, kMediaFolder);
    }
    return manifest;
}

} // namespace murvel::backup
