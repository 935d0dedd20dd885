/*
 * Checks mimeTypeForFileName against a table of file names, each paired with the MIME types it may
 * return. A row passes when the returned type is any one of them, and unknown or missing
 * extensions fall back to application/octet-stream.
 */
#include "http/mime_types.h"

#include <QTest>

using namespace murvel::http;

class MimeTypesTest : public QObject
{
    Q_OBJECT

private slots:
    void byExtension_data()
    {
        QTest::addColumn<QString>("name");
        // A list rather than a single type, so rows whose extension has more than one registered
        // type, such as .js, accept either one.
        QTest::addColumn<QByteArrayList>("accepted");

        QTest::newRow("html") << "dashboard.html" << QByteArrayList{"text/html"};
        QTest::newRow("css") << "site.css" << QByteArrayList{"text/css"};
        QTest::newRow("js") << "app.js" << QByteArrayList{"text/javascript", "application/javascript"};
        QTest::newRow("json") << "data.json" << QByteArrayList{"application/json"};
        QTest::newRow("png") << "icon.png" << QByteArrayList{"image/png"};
        QTest::newRow("upper-case extension") << "ICON.PNG" << QByteArrayList{"image/png"};
        QTest::newRow("svg") << "logo.svg" << QByteArrayList{"image/svg+xml"};
        // The directories in the name, upper-case or not, do not change the result; only the
        // file's own extension counts.
        QTest::newRow("mp4") << "IDEA/original/clip.mp4" << QByteArrayList{"video/mp4"};
        QTest::newRow("mp3") << "take.mp3" << QByteArrayList{"audio/mpeg"};
        QTest::newRow("webmanifest") << "app.webmanifest" << QByteArrayList{"application/manifest+json"};
        QTest::newRow("unknown") << "blob.zzqx" << QByteArrayList{"application/octet-stream"};
        QTest::newRow("no extension") << "zzqx_noext" << QByteArrayList{"application/octet-stream"};
    }

    void byExtension()
    {
        QFETCH(QString, name);
        QFETCH(QByteArrayList, accepted);
        const QByteArray type = mimeTypeForFileName(name);
        // On failure the message shows the type that was actually returned.
        QVERIFY2(accepted.contains(type), type.constData());
    }
};

QTEST_GUILESS_MAIN(MimeTypesTest)
#include "test_mime_types.moc"
