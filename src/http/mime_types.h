#pragma once
#include <QByteArray>
#include <QString>

namespace murvel::http {

// The media type for a file name, judged by its extension only; "application/octet-stream" when
// the extension is unknown.
QByteArray mimeTypeForFileName(const QString &name);

} // namespace murvel::http
