/*
 * Derives a served file's validators from stat(2) and uses them to answer conditional requests.
 * fileValidators builds a strong tag from inode, size and nanosecond modification time, plus an
 * HTTP date. fileResponse checks If-None-Match first and answers 304. Otherwise it drops the Range
 * when If-Range no longer names the file and hands the rest to fileRangeResponse, and both
 * branches get the same ETag and Last-Modified headers.
 */
#include "file_validators.h"

#include "byte_range.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <sys/stat.h>

namespace murvel::http {
namespace {

// Formats with the C locale so day and month names stay English whatever the process locale is;
// only whole seconds are kept, as HTTP dates carry no fraction.
QByteArray httpDate(qint64 secondsSinceEpoch)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QByteArray withoutWeakMark(QByteArray tag)
{
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

// "If-None-Match": "*" or a list of tags, compared weakly.
bool namesTag(const QByteArray &list, const QByteArray &tag)
{
    for (const QByteArray &item : list.split(',')) {
        const QByteArray candidate = item.trimmed();
        // Stripping W/ only from the client's candidate makes the match weak: a client's W/"a-b-c"
        // still equals our "a-b-c", because the tag built here never carries W/ itself.
        if (candidate == "*" || withoutWeakMark(candidate) == tag)
            return true;
    }
    return false;
}

// "If-Range": a strong tag, or a date that must be the file's exactly.
bool stillNames(const QByteArray &ifRange, const FileValidators &file)
{
    const QByteArray value = ifRange.trimmed();
    // A quoted or W/ value is a tag and must equal ours byte for byte, so a weak tag never matches
    // our strong one; anything else is compared as text with our formatted date, so a date written
    // in any other format never matches.
    if (value.startsWith('"') || value.startsWith("W/"))
        return value == file.entityTag;
    return value == file.lastModified;
}

} // namespace

std::optional<FileValidators> fileValidators(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    FileValidators validators;
    validators.size = info.st_size;
    // Nanoseconds let two writes within one second give different tags; e.g. tv_sec 10 and tv_nsec
    // 5 give 10000000005, written as hex 2540be405 in the tag's last part.
    const qint64 nanoseconds = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    validators.entityTag = '"' + QByteArray::number(quint64(info.st_ino), 16) + '-' + QByteArray::number(validators.size, 16)
        + '-' + QByteArray::number(nanoseconds, 16) + '"';
    validators.lastModified = httpDate(info.st_mtim.tv_sec);
    return validators;
}

Response fileResponse(const QString &path, const Headers &requestHeaders, const QByteArray &contentType)
{
    const std::optional<FileValidators> file = fileValidators(path);
    if (!file)
        return Response::error(404, QStringLiteral("File not found"));
    Response reply;
    // If-None-Match is checked before Range, so a matching tag answers 304 even when a range was
    // asked for; an absent header is empty and matches nothing, since our tag is never empty.
    if (namesTag(requestHeaders.value("If-None-Match"), file->entityTag)) {
        reply.status = 304;
    } else {
        QByteArray range = requestHeaders.value("Range");
        const QByteArray ifRange = requestHeaders.value("If-Range");
        if (!ifRange.isEmpty() && !stillNames(ifRange, *file))
            range.clear(); // the bytes the client holds are of another file: it gets the whole new one
        reply = fileRangeResponse(path, file->size, range, contentType);
    }
    // Set after either branch, so the 304 and whatever fileRangeResponse returned both carry the
    // validators.
    reply.headers.set("ETag", file->entityTag);
    reply.headers.set("Last-Modified", file->lastModified);
    return reply;
}

} // namespace murvel::http
