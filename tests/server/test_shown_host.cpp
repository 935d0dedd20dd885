// The address the console and --print-dashboard-url show: the bound one, or the LAN address for a
// wildcard bind.
#include "server/local_ip.h"
#include "support/test_server.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

class TestShownHost : public QObject
{
    Q_OBJECT

private slots:
    void shownHost_data()
    {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("inUrl");
        QTest::newRow("IPv4 wildcard") << "0.0.0.0" << "192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv6 wildcard") << "::" << "192.0.2.7" << "192.0.2.7";
        QTest::newRow("loopback") << "127.0.0.1" << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("one interface") << "10.1.2.3" << "10.1.2.3" << "10.1.2.3";
        QTest::newRow("IPv6 loopback") << "::1" << "::1" << "[::1]";
    }
    void shownHost()
    {
        QFETCH(QString, bind);
        QFETCH(QString, shown);
        QFETCH(QString, inUrl);
        const QString host = murvel::shownHost(bind, [] { return QStringLiteral("192.0.2.7"); });
        QCOMPARE(host, shown);
        QCOMPARE(urlHost(host), inUrl);
    }

    // Bound to loopback, the banner and the pairing information name loopback, whatever the LAN
    // address is.
    void bannerShowsTheBoundAddress()
    {
        TestServer::Setup setup;
        setup.options.localIpOverride = [] { return QStringLiteral("192.0.2.7"); };
        TestServer ts(setup);
        const QString port = QString::number(ts.port());
        QVERIFY(ts.console().contains(QStringLiteral("\n  Web App:    http://127.0.0.1:") + port));
        QVERIFY(ts.console().contains(QStringLiteral("  Pairing:    murvelbox://127.0.0.1:") + port + QStringLiteral("?token=")
                                      + ts.token().left(8) + QStringLiteral("...")));
        QCOMPARE(ts.get("/api/pairing/info").json()["host"], Json("127.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(TestShownHost)
#include "test_shown_host.moc"
