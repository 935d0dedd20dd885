/*
 * Validates a finished model download before it replaces the real model. The file's first bytes
 * must match the ggml or zip signature that its catalog entry implies. An exact length and a
 * SHA-256 are enforced only when the catalog supplies them. Every rejection goes through one
 * helper that throws a StateFailure with a readable reason, including a printable rendering of the
 * first bytes.
 */
#include "model_file_check.h"

#include "common/failures.h"

#include <QCryptographicHash>
#include <QFile>

namespace murvel {
namespace {

// A ggml file begins with the 32-bit magic 0x67676d6c written little-endian.
const QByteArray kGgmlMagic("lmgg", 4);
const QByteArray kZipMagic("PK\x03\x04", 4);

[[noreturn]] void refuse(const QString &why)
{
    throw StateFailure(QStringLiteral("The downloaded file is not a speech model: ") + why);
}

// The first bytes as a reader sees them, for the message: "<html>…" says what the host sent.
QString shown(const QByteArray &head)
{
    // Keeps at most 16 bytes and turns anything outside printable ASCII (0x20 to 0x7e) into "."; a
    // head of "<html>\n<head>" shows as "<html>.<head>".
    QString text;
    for (const char c : head.left(16))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'.');
    return text;
}

} // namespace

void checkDownloadedModel(const ModelInfo &model, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const qint64 size = file.size();
    // peek() does not advance the read position, so the hash at the end still reads the file from
    // its first byte.
    const QByteArray head = file.peek(16);
    const bool archive = model.isArchive();
    if (!head.startsWith(archive ? kZipMagic : kGgmlMagic))
        refuse(QStringLiteral("%1 bytes starting with \"%2\" are not %3")
                   .arg(size)
                   .arg(shown(head), archive ? QStringLiteral("a zip archive") : QStringLiteral("a ggml whisper model")));
    if (model.exactSizeBytes > 0 && size != model.exactSizeBytes)
        refuse(QStringLiteral("%1 bytes instead of %2").arg(size).arg(model.exactSizeBytes));
    if (model.sha256.isEmpty())
        return;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        refuse(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // toHex() yields lower-case hex, so the expected value is lowered before comparing; an
    // upper-case catalog digest still matches.
    if (hash.result().toHex() != model.sha256.toLower())
        refuse(QStringLiteral("its SHA-256 %1 is not the expected %2")
                   .arg(QString::fromLatin1(hash.result().toHex()), QString::fromLatin1(model.sha256)));
}

} // namespace murvel
