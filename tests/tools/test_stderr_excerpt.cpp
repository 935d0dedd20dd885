// What a failure text quotes of a tool's standard error: short texts whole, longer ones reduced to
// the lines that carry the error, within the limit.
#include "tools/process_runner.h"

#include <QtTest>

using namespace murvel;

class TestStderrExcerpt : public QObject
{
    Q_OBJECT

private slots:
    void excerpt_data()
    {
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        const QByteArray banner = "ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers\n"
                                  "  configuration: --prefix=/usr --enable-gpl --enable-libmp3lame\n";
        // Text within the limit comes back unchanged, its trailing newline included.
        QTest::newRow("short text stays whole") << QByteArray("broken\n") << 500 << "broken\n";
        // At limit 80 the two last lines fit (28 + 1 + 42 = 71 characters, joined by one newline,
        // none at the end); the configuration line above them would pass 80, so the whole banner
        // is left out.
        QTest::newRow("last lines after a banner")
            << banner + "Input #0, mov, from 'a.mp4':\nOutput file #0 does not contain any stream\n" << 80
            << "Input #0, mov, from 'a.mp4':\nOutput file #0 does not contain any stream";
        // With limit 45 the ERROR line (33) plus a newline and "see --help" (10) make 44, and the
        // WARNING lines are dropped.
        QTest::newRow("ERROR lines first, then the last lines")
            << QByteArray("WARNING: one\nERROR: Unsupported URL: http://x/\nWARNING: two\nsee --help\n") << 45
            << "ERROR: Unsupported URL: http://x/\nsee --help";
        // A single line longer than the limit is cut to exactly the limit.
        QTest::newRow("one long line is cut") << QByteArray(30, 'e') << 10 << QString(10, QLatin1Char('e'));
        QTest::newRow("blank lines and carriage returns dropped")
            << QByteArray("aaaaaaaaaaaaaaaaaaaa\r\n\r\n\nlast line\r\n") << 12 << "last line";
    }

    void excerpt()
    {
        QFETCH(QByteArray, standardError);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QString excerpt = stderrExcerpt(standardError, limit);
        QCOMPARE(excerpt, expected);
        // Every row also checks that the limit holds.
        QVERIFY(excerpt.size() <= limit);
    }
};

QTEST_GUILESS_MAIN(TestStderrExcerpt)
#include "test_stderr_excerpt.moc"
