#pragma once
#include <QSslConfiguration>
#include <QString>

namespace murvel::http {

// A server-side TLS configuration from PEM files: the certificate file may hold the chain after
// the server's own certificate; the key is RSA or EC, without a passphrase. Throws
// std::runtime_error naming the file and what is wrong with it.
QSslConfiguration loadTlsFiles(const QString &certificateFile, const QString &keyFile);

} // namespace murvel::http
