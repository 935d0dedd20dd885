/*
 * Table-driven tests of parseRangeHeader and fileRangeResponse against a 1000-byte file. parse
 * checks which Kind a Range header yields and, for Partial only, the inclusive start and end.
 * responses checks the status, Content-Range and Accept-Ranges headers, and the slice of the file
 * the response sends.
 */
#include "http/byte_range.h"

#include <QTest>

using namespace murvel::http;

// Registers Kind with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(ByteRange::Kind)

class ByteRangeTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<ByteRange::Kind>("kind");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");

        using K = ByteRange::Kind;
        // Ranges are inclusive: bytes=0-99 covers 100 bytes, offsets 0 to 99.
        QTest::newRow("first hundred") << QByteArray("bytes=0-99") << 1000ll << K::Partial << 0ll << 99ll;
        // An open end runs to size minus one: 999 for 1000 bytes.
        QTest::newRow("open end") << QByteArray("bytes=100-") << 1000ll << K::Partial << 100ll << 999ll;
        QTest::newRow("single byte") << QByteArray("bytes=0-0") << 1000ll << K::Partial << 0ll << 0ll;
        QTest::newRow("last byte") << QByteArray("bytes=999-999") << 1000ll << K::Partial << 999ll << 999ll;
        // The suffix form is not served as a range; it falls back to the whole file.
        QTest::newRow("suffix form is whole file") << QByteArray("bytes=-500") << 1000ll << K::WholeFile << 0ll
                                                   << -1ll;
        QTest::newRow("end past size is clamped") << QByteArray("bytes=900-5000") << 1000ll << K::Partial << 900ll
                                                  << 999ll;
        // An end too large for a 64-bit integer still clamps to 999 instead of failing the parse.
        QTest::newRow("huge end is clamped") << QByteArray("bytes=10-99999999999999999999999") << 1000ll
                                             << K::Partial << 10ll << 999ll;
        // A start equal to the size leaves no byte to send, so the range is unsatisfiable rather
        // than whole.
        QTest::newRow("start at size") << QByteArray("bytes=1000-") << 1000ll << K::Unsatisfiable << 0ll << -1ll;
        QTest::newRow("start past size") << QByteArray("bytes=2000-3000") << 1000ll << K::Unsatisfiable << 0ll
                                         << -1ll;
        QTest::newRow("huge start") << QByteArray("bytes=99999999999999999999999-") << 1000ll
                                    << K::Unsatisfiable << 0ll << -1ll;
        QTest::newRow("end before start") << QByteArray("bytes=50-10") << 1000ll << K::Unsatisfiable << 0ll
                                          << -1ll;
        // In an empty file every range is unsatisfiable, even bytes=0-.
        QTest::newRow("empty file") << QByteArray("bytes=0-") << 0ll << K::Unsatisfiable << 0ll << -1ll;
        // Only the first range of a list is honoured.
        QTest::newRow("first of a list") << QByteArray("bytes=5-9,20-30") << 1000ll << K::Partial << 5ll << 9ll;
        // A malformed header or a unit other than bytes is ignored, giving the whole file.
        QTest::newRow("garbage") << QByteArray("garbage") << 1000ll << K::WholeFile << 0ll << -1ll;
        QTest::newRow("other unit") << QByteArray("items=0-5") << 1000ll << K::WholeFile << 0ll << -1ll;
        QTest::newRow("absent") << QByteArray() << 1000ll << K::WholeFile << 0ll << -1ll;
    }

    void parse()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, size);
        QFETCH(ByteRange::Kind, kind);
        QFETCH(qint64, start);
        QFETCH(qint64, end);

        const ByteRange range = parseRangeHeader(header, size);
        QCOMPARE(range.kind, kind);
        // start and end are compared only for Partial; for other kinds the table's 0 and -1 are
        // never checked.
        if (kind == ByteRange::Kind::Partial) {
            QCOMPARE(range.start, start);
            QCOMPARE(range.end, end);
        }
    }

    void responses_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length"); // -1: no file body

        QTest::newRow("whole") << QByteArray() << 200 << QByteArray() << 0ll << 1000ll;
        // Length is end minus start plus one: 19 - 10 + 1 = 10.
        QTest::newRow("partial") << QByteArray("bytes=10-19") << 206 << QByteArray("bytes 10-19/1000") << 10ll
                                 << 10ll;
        // The end 2000 clamps to 999, so bytes 990 to 999 give a length of 10.
        QTest::newRow("clamped") << QByteArray("bytes=990-2000") << 206 << QByteArray("bytes 990-999/1000")
                                 << 990ll << 10ll;
        // A 416 reply states the size in Content-Range and carries no body.
        QTest::newRow("unsatisfiable") << QByteArray("bytes=1000-") << 416 << QByteArray("bytes */1000") << 0ll
                                       << -1ll;
    }

    void responses()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);

        // The size is passed in rather than read from disk, and the path is only checked to come
        // back in the file part.
        const Response r = fileRangeResponse(QStringLiteral("/data/clip.mp4"), 1000, header, "video/mp4");
        QCOMPARE(r.status, status);
        QCOMPARE(r.headers.value("Content-Range"), contentRange);
        // Accept-Ranges appears on every response, including 200 and 416.
        QCOMPARE(r.headers.value("Accept-Ranges"), QByteArray("bytes"));
        QCOMPARE(r.file.has_value(), length >= 0);
        if (r.file) {
            QCOMPARE(r.file->path, QStringLiteral("/data/clip.mp4"));
            QCOMPARE(r.file->offset, offset);
            QCOMPARE(r.file->length, length);
            // Content-Type is checked only when a body is sent.
            QCOMPARE(r.headers.value("Content-Type"), QByteArray("video/mp4"));
        }
    }
};

QTEST_GUILESS_MAIN(ByteRangeTest)
#include "test_byte_range.moc"
