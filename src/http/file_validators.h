#pragma once
// Validators of a served file, so that a client resuming or re-reading it never splices or keeps
// bytes of a file that was replaced meanwhile.
#include "headers.h"
#include "response.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace murvel::http {

struct FileValidators
{
    qint64 size = 0;
    QByteArray entityTag;    // strong: changes with the file's inode, size or modification time
    QByteArray lastModified; // HTTP date
};

// Nothing when the file cannot be read.
std::optional<FileValidators> fileValidators(const QString &path);

// A file reply as fileRangeResponse gives it, with "ETag" and "Last-Modified"; "If-None-Match"
// naming the file's tag answers 304, and a Range under an "If-Range" that no longer names the
// file is ignored (the whole file, 200). 404 when the file cannot be read.
Response fileResponse(const QString &path, const Headers &requestHeaders, const QByteArray &contentType);

} // namespace murvel::http
