#include "tls_files.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <stdexcept>

namespace murvel::http {
namespace {

[[noreturn]] void refuse(const QString &what, const QString &file, const QString &why)
{
    throw std::runtime_error(("Cannot load the TLS " + what + " \"" + file + "\": " + why).toStdString());
}

QByteArray readPem(const QString &what, const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        refuse(what, file, in.errorString());
    return in.readAll();
}

} // namespace

QSslConfiguration loadTlsFiles(const QString &certificateFile, const QString &keyFile)
{
    if (!QSslSocket::supportsSsl())
        throw std::runtime_error("Cannot use TLS: this Qt has no TLS backend (OpenSSL) available");
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readPem("certificate", certificateFile), QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        refuse("certificate", certificateFile, "no PEM certificate in it");

    const QByteArray keyPem = readPem("key", keyFile);
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        refuse("key", keyFile, "no unencrypted RSA or EC private key in PEM form in it");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(chain.first());
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Browsers and phones are not asked for certificates of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace murvel::http
