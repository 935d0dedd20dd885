/*
 * Builds a server TLS configuration from PEM files. Qt reads the certificate chain and the key,
 * trying the key as RSA and then as EC; OpenSSL is used separately, only to check that the key
 * belongs to the first certificate. Failures throw std::runtime_error, and those about a file name
 * it.
 */
#include "tls_files.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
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

// Returning a zero length makes OpenSSL fail on an encrypted PEM instead of falling back to
// prompting for a passphrase on the terminal.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

// Checked at load: a pair that does not belong together fails every handshake later, silently.
bool keyMatchesCertificate(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> certificateIn(
        BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())), BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> keyIn(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())), BIO_free);
    // A failed buffer allocation skips the check and lets the load go on.
    if (!certificateIn || !keyIn)
        return true;
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateIn.get(), nullptr, noPassphrase, nullptr), X509_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyIn.get(), nullptr, noPassphrase, nullptr), EVP_PKEY_free);
    // Either unreadable here though Qt read it: nothing to compare, Qt's reading stands.
    const bool matches = !certificate || !key || X509_check_private_key(certificate.get(), key.get()) == 1;
    // Failed reads leave entries in OpenSSL's per-thread error queue; clearing it keeps them from
    // being reported by a later, unrelated OpenSSL call on this thread.
    ERR_clear_error();
    return matches;
}

} // namespace

QSslConfiguration loadTlsFiles(const QString &certificateFile, const QString &keyFile)
{
    if (!QSslSocket::supportsSsl())
        throw std::runtime_error("Cannot use TLS: this Qt has no TLS backend (OpenSSL) available");
    const QByteArray certificatePem = readPem("certificate", certificateFile);
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    // The first certificate is taken as the server's own; the rest, if any, are the chain sent
    // after it.
    if (chain.isEmpty() || chain.first().isNull())
        refuse("certificate", certificateFile, "no PEM certificate in it");

    const QByteArray keyPem = readPem("key", keyFile);
    QSslKey key;
    // QSslKey needs the algorithm up front, so each supported algorithm is tried until a key
    // decodes.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        refuse("key", keyFile, "no unencrypted RSA or EC private key in PEM form in it");
    if (!keyMatchesCertificate(certificatePem, keyPem))
        throw std::runtime_error(("The TLS key does not match the certificate: \"" + keyFile + "\" is not the key of \""
                                  + certificateFile + "\"").toStdString());

    // Starting from the default configuration keeps its protocol and cipher settings; only the
    // identity and peer verification are changed.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(chain.first());
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Browsers and phones are not asked for certificates of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace murvel::http
