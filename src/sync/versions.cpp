#include "versions.h"

#include "common/secrets.h"
#include "sync_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace murvel::sync {

QString fileVersion(const QString &path)
{
    // Streamed: media files can be large.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw std::runtime_error(("Cannot read " + path).toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

QString textVersion(const QString &text)
{
    return sha256Hex(text.toUtf8());
}

EntryOrigin entryOrigin(const Json &entry, const Json &metadata, const QString &senderId)
{
    EntryOrigin origin;
    origin.device = textMember(entry, "device_id").value_or(senderId);
    const bool fromSender = origin.device == senderId;
    const auto seq = metadata.find(kOriginSeq);
    if (seq != metadata.end() && seq->is_number_integer())
        origin.seq = seq->get<qint64>();
    else if (fromSender && entry.contains("seq") && entry["seq"].is_number_integer())
        origin.seq = entry["seq"].get<qint64>();
    origin.time = textMember(metadata, kOriginTime).value_or(textOr(entry, "timestamp"));
    return origin;
}

Json withOrigin(Json metadata, const EntryOrigin &origin)
{
    if (origin.seq)
        metadata[kOriginSeq] = *origin.seq;
    if (!origin.time.isEmpty())
        metadata[kOriginTime] = sstr(origin.time);
    return metadata;
}

} // namespace murvel::sync
