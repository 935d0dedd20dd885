// Multipart splitting over memory and over windowed file mappings, the boundary parameter and
// human-readable sizes.
#include "server/mapped_file_source.h"
#include "server/multipart.h"
#include "server/upload_handler.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

using namespace murvel;

using HeaderMap = QMap<QString, QString>;
// Registers the alias with the meta-type system so QtTest can handle it as a value type.
Q_DECLARE_METATYPE(HeaderMap)

class TestMultipart : public QObject
{
    Q_OBJECT

private slots:
    void splitsParts_data();
    void splitsParts();
    void headerLines();
    void invalidHeaderEncodingThrows();
    void overlongHeaderBlockIsNoPart();
    void mappedWindowsGiveSameParts_data();
    void mappedWindowsGiveSameParts();
    void mappedSearchAcrossWindows();
    void extractBoundary_data();
    void extractBoundary();
    void humanSize_data();
    void humanSize();
};

void TestMultipart::splitsParts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArrayList>("bytes");

    // A header block ending in the blank line that separates headers from payload, reused by the
    // rows below.
    const QByteArray a = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
    QTest::newRow("two parts and closing delimiter")
        << ("--XY\r\n" + a + "one\r\n--XY\r\n" + a + "two\r\n--XY--\r\n") << QByteArrayList{"one", "two"};
    // Everything before the first delimiter and after the closing one is ignored, even a
    // delimiter-like "--XY" in the epilogue.
    QTest::newRow("preamble and epilogue ignored")
        << ("preamble\r\n--XY\r\n" + a + "one\r\n--XY--\r\nepilogue --XY tail") << QByteArrayList{"one"};
    // Without a closing delimiter no part is complete, so a cut-off body yields nothing.
    QTest::newRow("no closing delimiter") << ("--XY\r\n" + a + "one") << QByteArrayList{};
    QTest::newRow("boundary never occurs") << ("--ZZ\r\n" + a + "one\r\n--ZZ--") << QByteArrayList{};
    QTest::newRow("empty body") << QByteArray() << QByteArrayList{};
    // A part whose headers never end is dropped while later parts are still returned.
    QTest::newRow("part without blank line skipped")
        << ("--XY\r\nno header end\r\n--XY\r\n" + a + "two\r\n--XY--") << QByteArrayList{"two"};
    QTest::newRow("empty part skipped") << ("--XY\r\n--XY\r\n" + a + "x\r\n--XY--") << QByteArrayList{"x"};
    // A part with headers and no payload is kept as an empty payload, unlike the headerless empty
    // part above.
    QTest::newRow("empty payload kept") << ("--XY\r\n" + a + "\r\n--XY--") << QByteArrayList{""};
    // The bare line feed before the closing delimiter is not removed as a line break, so it stays
    // at the end of the payload.
    QTest::newRow("bare line feeds are part of the bytes")
        << ("--XY\n" + a + "one\n--XY--") << QByteArrayList{"one\n"};
    // Only the CRLF right before the delimiter is removed; the leading CRLF and the inner ones
    // stay.
    QTest::newRow("payload keeps inner line breaks")
        << ("--XY\r\n" + a + "\r\nline\r\n\r\n--XY--") << QByteArrayList{"\r\nline\r\n"};
    // "--XY" splits the payload even without a line break before it, so the payload is "bin"; what
    // follows has no header end and is dropped.
    QTest::newRow("delimiter inside payload splits it")
        << ("--XY\r\n" + a + "bin--XYary\r\n--XY--") << QByteArrayList{"bin"};
    QTest::newRow("binary payload")
        << ("--XY\r\n" + a + QByteArray("\0\xff\r\x00", 4) + "\r\n--XY--") << QByteArrayList{QByteArray("\0\xff\r\x00", 4)};
}

void TestMultipart::splitsParts()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArrayList, bytes);
    // The boundary is passed without its leading dashes.
    const QList<MultipartPart> parts = _parseMultipart(body, QStringLiteral("XY"));
    QByteArrayList actual;
    for (const MultipartPart &part : parts)
        actual.append(part.bytes);
    QCOMPARE(actual, bytes);
}

void TestMultipart::headerLines()
{
    const QByteArray body = "--b\r\n"
                            "  Content-Disposition :  form-data; name=\"file\"; filename=\"a.txt\"  \r\n"
                            ":no name\r\n"
                            "no colon\r\n"
                            "X-Empty:\r\n"
                            "x-dup: 1\r\nX-DUP: 2\r\n"
                            "\r\npayload\r\n--b--";
    const QList<MultipartPart> parts = _parseMultipart(body, QStringLiteral("b"));
    QCOMPARE(parts.size(), 1);
    // Header names come out trimmed and lowercased and values trimmed; a line without a name or
    // without a colon is dropped, an empty value is kept, and of the two x-dup lines the later one
    // wins.
    const HeaderMap expected{{"content-disposition", "form-data; name=\"file\"; filename=\"a.txt\""},
                             {"x-empty", ""},
                             {"x-dup", "2"}};
    QCOMPARE(parts[0].headers, expected);
    QCOMPARE(parts[0].bytes, QByteArray("payload"));
}

void TestMultipart::invalidHeaderEncodingThrows()
{
    const QByteArray body = "--b\r\nName: \xff\xfe\r\n\r\nx\r\n--b--";
    // Header bytes that are not valid UTF-8 make parsing throw instead of dropping the header.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, _parseMultipart(body, QStringLiteral("b")));
}

void TestMultipart::overlongHeaderBlockIsNoPart()
{
    // With the "X: " prefix the header block is longer than kMaxPartHeaderBytes, so the part is
    // not returned.
    const QByteArray headers = "X: " + QByteArray(kMaxPartHeaderBytes, 'h');
    const QByteArray body = "--b\r\n" + headers + "\r\n\r\nx\r\n--b--";
    QVERIFY(_parseMultipart(body, QStringLiteral("b")).isEmpty());
}

void TestMultipart::mappedWindowsGiveSameParts_data()
{
    QTest::addColumn<qint64>("window");
    // 4096-byte windows are small enough for many delimiters and header ends to fall across edges.
    QTest::newRow("tiny windows") << qint64(4096);
    // 5000 is not a multiple of 4096, so window edges fall at other places in the body.
    QTest::newRow("odd-sized windows") << qint64(5000);
    // 16 MiB covers the whole body, which is at most about 360 KB, in one window.
    QTest::newRow("one window") << qint64(16 * 1024 * 1024);
}

void TestMultipart::mappedWindowsGiveSameParts()
{
    QFETCH(qint64, window);
    // Parts of random sizes, so delimiters and header ends fall across window edges.
    QRandomGenerator rng(42);
    QByteArray body = "preamble";
    for (int i = 0; i < 40; ++i) {
        QByteArray payload(rng.bounded(0, 9000), Qt::Uninitialized);
        for (char &c : payload)
            c = char(rng.bounded(256));
        body += "\r\n--0123456789abcdef\r\nContent-Disposition: form-data; name=\"p" + QByteArray::number(i)
            + "\"\r\n\r\n" + payload;
    }
    body += "\r\n--0123456789abcdef--\r\n";

    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(body), body.size());
    QVERIFY(file.flush());

    const QString boundary = QStringLiteral("0123456789abcdef");
    QList<MultipartPart> fromFile;
    MappedFileSource source(file, window);
    forEachMultipartPart(source, boundary, [&](MultipartSpan &&span) {
        // Spans hold offsets into the file, so slicing the in-memory body at them must give the
        // payload the memory parser returns.
        fromFile.append({span.headers, body.mid(span.offset, span.length)});
    });
    const QList<MultipartPart> fromMemory = _parseMultipart(body, boundary);
    QCOMPARE(fromFile.size(), fromMemory.size());
    // Guards against both sides agreeing only because both found nothing.
    QVERIFY(fromMemory.size() >= 40);
    for (qsizetype i = 0; i < fromMemory.size(); ++i) {
        QCOMPARE(fromFile[i].headers, fromMemory[i].headers);
        QCOMPARE(fromFile[i].bytes, fromMemory[i].bytes);
    }
}

void TestMultipart::mappedSearchAcrossWindows()
{
    // 3 * 4096 + 17 gives 12305 bytes, so the last window is a short 17-byte one.
    QByteArray data(3 * 4096 + 17, 'a');
    const QByteArray needle = "NEEDLE";
    // 4093 straddles the first window edge, 8186 ends on the last byte before 8192, 8192 starts
    // exactly on an edge, and 12299 ends at the last byte of the data.
    const QList<qint64> at{0, 4096 - 3, 2 * 4096 - 6, 2 * 4096, data.size() - needle.size()};
    for (qint64 pos : at)
        data.replace(pos, needle.size(), needle);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(data);
    QVERIFY(file.flush());

    MappedFileSource source(file, 4096);
    QList<qint64> found;
    // Each search restarts one byte after the last match, so every position is found once and in
    // order.
    for (qint64 pos = source.indexOf(needle, 0, data.size()); pos >= 0;
         pos = source.indexOf(needle, pos + 1, data.size()))
        found.append(pos);
    QCOMPARE(found, at);
    // A match that would end past `to` does not count.
    QCOMPARE(source.indexOf(needle, 1, 4096 + 2), -1);
    // A view crossing the edge at 4096 still returns the same bytes as the data.
    QCOMPARE(source.view(4090, 20), QByteArrayView(data).sliced(4090, 20));
}

void TestMultipart::extractBoundary_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("boundary");
    QTest::newRow("plain") << "multipart/form-data; boundary=abc123" << "abc123";
    // Quotes allow blanks and semicolons in the boundary and are removed from the result.
    QTest::newRow("quoted") << "multipart/form-data; boundary=\"a b;c\"" << "a b;c";
    QTest::newRow("followed by a parameter") << "multipart/form-data; boundary=xyz; charset=utf-8" << "xyz";
    QTest::newRow("trimmed") << "multipart/form-data; boundary= pad ;x" << "pad";
    QTest::newRow("missing") << "multipart/form-data" << "";
    QTest::newRow("empty value") << "multipart/form-data; boundary=" << "";
    // A value that is blank after trimming gives an empty boundary, the same as a missing one.
    QTest::newRow("blank value") << "multipart/form-data; boundary= ;" << "";
}

void TestMultipart::extractBoundary()
{
    QFETCH(QString, contentType);
    QFETCH(QString, boundary);
    QCOMPARE(_extractBoundary(contentType), boundary);
}

void TestMultipart::humanSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    // Below 1024 the size is whole bytes with no decimal.
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("KB rounding") << qint64(1536) << "1.5 KB";
    // 1048575 bytes is 1023.999 KB, shown as "1024.0 KB": the unit follows the raw size and only
    // the shown number is rounded.
    QTest::newRow("just below MB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("limit") << kUploadLimit << "500.0 MB";
    // The same formatting gives the size in the 413 reply of the media routes.
    QTest::newRow("announced body") << qint64(600000000) << "572.2 MB";
    QTest::newRow("GB") << qint64(1073741824) << "1.0 GB";
}

void TestMultipart::humanSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(_humanSize(bytes), text);
}

QTEST_GUILESS_MAIN(TestMultipart)
#include "test_multipart.moc"
