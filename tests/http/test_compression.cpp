/*
 * Checks the HTTP compression helpers: the Accept-Encoding parsing that decides whether gzip may
 * be used, the content-type check for compressible bodies, that gzip output shrinks repetitive
 * text and unpacks to the same bytes, and that a 204 reply head is built with no body or
 * Content-Length. Each data-driven slot pairs with its _data function, and QTest runs it once per
 * row.
 */
#include "gunzip.h"
#include "http/compression.h"
#include "http/reply_encoder.h"

#include <QTest>

using namespace murvel::http;
using murvel::test::gunzip;

class CompressionTest : public QObject
{
    Q_OBJECT

private slots:
    void acceptEncoding_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QByteArray("gzip") << true;
        QTest::newRow("list") << QByteArray("deflate, gzip, br") << true;
        QTest::newRow("upper case") << QByteArray("GZIP") << true;
        // A non-zero weight still counts as acceptance, even when another coding is preferred.
        QTest::newRow("weighted") << QByteArray("gzip;q=0.5, br;q=1.0") << true;
        QTest::newRow("refused") << QByteArray("gzip;q=0") << false;
        // The refusal holds with blanks around the semicolon and with trailing zeros after the
        // decimal point.
        QTest::newRow("refused with blanks") << QByteArray("br, gzip ; q=0.000") << false;
        QTest::newRow("star") << QByteArray("*") << true;
        QTest::newRow("star refused") << QByteArray("*;q=0") << false;
        // An explicit gzip refusal wins over a wildcard that would otherwise accept it.
        QTest::newRow("gzip refused beats star") << QByteArray("*, gzip;q=0") << false;
        QTest::newRow("identity only") << QByteArray("identity") << false;
        // An empty header, as when the client sends none, means no gzip.
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("x-gzip") << QByteArray("x-gzip") << true;
    }

    void acceptEncoding()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, accepted);
        QCOMPARE(acceptsGzip(header), accepted);
    }

    void compressibleTypes_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("compressible");
        QTest::newRow("json") << QByteArray("application/json") << true;
        // Parameters after the media type must not stop the match.
        QTest::newRow("html with charset") << QByteArray("text/html; charset=utf-8") << true;
        QTest::newRow("javascript") << QByteArray("application/javascript") << true;
        QTest::newRow("svg") << QByteArray("image/svg+xml") << true;
        QTest::newRow("manifest") << QByteArray("application/manifest+json") << true;
        QTest::newRow("png") << QByteArray("image/png") << false;
        QTest::newRow("video") << QByteArray("video/mp4") << false;
        QTest::newRow("octets") << QByteArray("application/octet-stream") << false;
        QTest::newRow("none") << QByteArray() << false;
    }

    void compressibleTypes()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, compressible);
        QCOMPARE(isCompressibleType(type), compressible);
    }

    void gzipRoundTrip()
    {
        QByteArray text;
        // 2000 short, similar lines give gzip repetition to remove; the size check below depends
        // on it.
        for (int i = 0; i < 2000; ++i)
            text += "line " + QByteArray::number(i) + '\n';
        const QByteArray packed = gzipCompress(text);
        QVERIFY(packed.size() < text.size());
        QCOMPARE(gunzip(packed), text);
    }

    void headForStatusWithoutBody()
    {
        Response r;
        r.status = 204;
        r.headers.set("Access-Control-Allow-Origin", "*");
        const EncodedReply encoded = encodeReply(r, ReplyContext{});
        // A 204 has no body, so only the head is sent and no Content-Length appears.
        QVERIFY(!encoded.sendsBody);
        QVERIFY(!encoded.head.contains("Content-Length"));
        QVERIFY(encoded.head.startsWith("HTTP/1.1 204 No Content\r\n"));
    }
};

QTEST_GUILESS_MAIN(CompressionTest)
#include "test_compression.moc"
