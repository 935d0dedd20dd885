/*
 * Reads a published checksum list and hashes a downloaded file: the two values the installer
 * compares before installing.
 */
#include "tool_bundler.h"

#include <QCryptographicHash>
#include <QFile>

#include <stdexcept>

namespace murvel {

std::optional<QString> checksumFor(const QByteArray &checksumFile, const QString &asset)
{
    for (const QByteArray &line : checksumFile.split('\n')) {
        // simplified collapses the two spaces of "<hex>  <name>" into one, so a valid line splits
        // into exactly two fields; any other line is skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 2)
            continue;
        QByteArray name = fields[1];
        if (name.startsWith('*')) // binary-mode marker of sha256sum
            name.remove(0, 1);
        // Only a 64-character first field is accepted, the length of a SHA-256 in hex.
        if (QString::fromUtf8(name) == asset && fields[0].size() == 64)
            return QString::fromLatin1(fields[0]).toLower();
    }
    return std::nullopt;
}

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The whole open file is read through the hash in chunks, not loaded at once.
    if (!hash.addData(&file))
        throw std::runtime_error((path + QStringLiteral(": cannot be read")).toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace murvel
