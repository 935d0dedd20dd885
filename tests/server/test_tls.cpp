// HTTPS: a certificate and key made for this test with openssl; the server answers over TLS,
// names https in its banner, and refuses to start on half or unreadable TLS settings.
#include "support/test_server.h"

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <QStandardPaths>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// A self-signed certificate for 127.0.0.1 with its key, as cert.pem and key.pem in `dir`.
bool makeCertificate(const QString &dir, const QStringList &keyArgs = {"-newkey", "rsa:2048"})
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.start(QStringLiteral("openssl"),
                  QStringList{"req", "-x509"} + keyArgs
                      + QStringList{"-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out", "cert.pem"});
    return openssl.waitForFinished(60'000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// One GET over TLS, trusting only the test certificate: the status and body, or the error. The
// server runs on this thread, so the client waits while the event loop turns.
QByteArray tlsGet(quint16 port, const QString &certFile, const QByteArray &target)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port) + QString::fromUtf8(target)));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(certFile));
    request.setSslConfiguration(config);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000))
        return "no reply";
    if (reply->error() != QNetworkReply::NoError)
        return "failed: " + reply->errorString().toUtf8();
    return QByteArray::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) + " " + reply->readAll();
}

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        if (!QSslSocket::supportsSsl())
            QSKIP("this Qt has no TLS backend");
    }

    void servesHttps_data()
    {
        QTest::addColumn<QStringList>("keyArgs");
        QTest::newRow("RSA key") << QStringList{"-newkey", "rsa:2048"};
        QTest::newRow("EC key") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    }

    void servesHttps()
    {
        QFETCH(QStringList, keyArgs);
        QString certFile;
        TestServer::Setup setup;
        setup.prepareAppDir = [&](const QString &appDir) {
            QVERIFY(makeCertificate(appDir, keyArgs));
            certFile = appDir + "/cert.pem";
        };
        // Relative paths are taken from the app folder.
        setup.editConfig = [](Json &config) {
            config["server"]["tls_cert_file"] = "cert.pem";
            config["server"]["tls_key_file"] = "key.pem";
        };
        TestServer ts(setup);
        const QByteArray reply = tlsGet(ts.port(), certFile, "/api/ping");
        QVERIFY2(reply.startsWith("200 {\"status\":\"ok\""), reply.constData());
        QVERIFY(ts.console().join('\n').contains("Web App:    https://127.0.0.1:"));
    }

    void refusesToStartWithoutUsableFiles_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        QTest::newRow("certificate without key") << "cert.pem" << "" << "set both server.tls_cert_file and server.tls_key_file";
        QTest::newRow("key without certificate") << "" << "key.pem" << "set both server.tls_cert_file and server.tls_key_file";
        QTest::newRow("missing certificate") << "none.pem" << "key.pem" << "Cannot load the TLS certificate";
        QTest::newRow("not a certificate") << "key.pem" << "key.pem" << "no PEM certificate in it";
        QTest::newRow("not a key") << "cert.pem" << "cert.pem" << "Cannot load the TLS key";
        // Else the server would start, print an https address and fail every handshake.
        QTest::newRow("key of another certificate") << "cert.pem" << "other/key.pem" << "The TLS key does not match the certificate";
    }

    void refusesToStartWithoutUsableFiles()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QString, error);
        TestServer::Setup setup;
        setup.prepareAppDir = [](const QString &appDir) {
            QVERIFY(makeCertificate(appDir));
            QVERIFY(QDir(appDir).mkpath(QStringLiteral("other")));
            QVERIFY(makeCertificate(appDir + QStringLiteral("/other")));
        };
        setup.editConfig = [&](Json &config) {
            config["server"]["tls_cert_file"] = sstr(cert);
            config["server"]["tls_key_file"] = sstr(key);
        };
        try {
            TestServer ts(setup);
            QFAIL("the server started");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
