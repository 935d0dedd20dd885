/*
 * Drives one Router through a fixed route table registered once in initTestCase, then matches
 * method and path pairs against it. Each handler answers with its tag as the body, so a test runs
 * the matched handler and compares the body to learn which route won. It also compares the
 * captured parameters as sorted text. Paths are matched without their leading slash, and GET
 * routes also answer HEAD. A separate test expects add to throw std::invalid_argument for patterns
 * the router refuses.
 */
#include "http/router.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace murvel::http;

namespace {

// Takes the tag by value so the coroutine frame owns its own copy while it runs.
QCoro::Task<Response> answerWith(QByteArray tag)
{
    co_return Response::text(200, tag);
}

Handler tagged(const QByteArray &tag)
{
    // The lambda copies the tag, so the handler outlives the caller's argument.
    return [tag](Request &) { return answerWith(tag); };
}

// "key=value" pairs sorted and joined with ";".
QString describe(const QHash<QString, QString> &params)
{
    QStringList parts;
    for (auto it = params.begin(); it != params.end(); ++it)
        parts << it.key() + '=' + it.value();
    // Sorting removes QHash's unspecified order, so a comparison like "id=7" is stable; an empty
    // hash gives an empty string.
    parts.sort();
    return parts.join(';');
}

} // namespace

class RouterTest : public QObject
{
    Q_OBJECT

private:
    Router m_router;

private slots:
    // Registration order is significant: the literal /api/jobs/special comes after /api/jobs/<id>
    // and so is never reached, and the GET catch-all is last so every other GET route is tried
    // first.
    void initTestCase()
    {
        m_router.add("GET", QStringLiteral("/"), tagged("root"));
        m_router.add("GET", QStringLiteral("/api/ping"), tagged("ping"));
        m_router.add("GET", QStringLiteral("/api/jobs/<id>"), tagged("job"));
        m_router.add("POST", QStringLiteral("/api/jobs/<id>/retry"), tagged("retry"));
        m_router.add("GET", QStringLiteral("/api/media/<idea|.+>"), tagged("media"));
        m_router.add("GET", QStringLiteral("/api/jobs/special"), tagged("shadowed"));
        m_router.add("POST", QStringLiteral("/api/ping"), tagged("ping-post"));
        m_router.add("GET", QStringLiteral("/<path|.+>"), tagged("static"));
    }

    void match_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("route"); // empty: no match
        QTest::addColumn<QString>("params");

        // Paths omit the leading slash of the patterns; the empty path reaches the "/" route.
        QTest::newRow("root") << QByteArray("GET") << "" << QByteArray("root") << "";
        QTest::newRow("HEAD answered by GET") << QByteArray("HEAD") << "" << QByteArray("root") << "";
        QTest::newRow("literal") << QByteArray("GET") << "api/ping" << QByteArray("ping") << "";
        QTest::newRow("method picks route") << QByteArray("POST") << "api/ping" << QByteArray("ping-post") << "";
        QTest::newRow("literal is case-sensitive") << QByteArray("GET") << "api/Ping" << QByteArray("static")
                                                   << "path=api/Ping";
        QTest::newRow("one segment") << QByteArray("GET") << "api/jobs/42" << QByteArray("job") << "id=42";
        QTest::newRow("HEAD with parameter") << QByteArray("HEAD") << "api/jobs/42" << QByteArray("job") << "id=42";
        QTest::newRow("first match wins") << QByteArray("GET") << "api/jobs/special" << QByteArray("job")
                                          << "id=special";
        // A segment parameter needs at least one character, so the empty last segment falls
        // through to the catch-all.
        QTest::newRow("empty segment is no id") << QByteArray("GET") << "api/jobs/" << QByteArray("static")
                                                << "path=api/jobs/";
        QTest::newRow("encoded slash stays in segment") << QByteArray("GET") << "api/jobs/a%2Fb"
                                                        << QByteArray("job") << "id=a%2Fb";
        QTest::newRow("segment then literal") << QByteArray("POST") << "api/jobs/7/retry" << QByteArray("retry")
                                              << "id=7";
        QTest::newRow("GET does not reach POST route") << QByteArray("GET") << "api/jobs/7/retry"
                                                       << QByteArray("static") << "path=api/jobs/7/retry";
        // The <name|.+> form takes the rest of the path, slashes included, and the captured value
        // keeps its percent-encoding undecoded.
        QTest::newRow("rest keeps slashes and encoding")
            << QByteArray("GET") << "api/media/a%2Fb/c%20d/%2e%2e" << QByteArray("media")
            << "idea=a%2Fb/c%20d/%2e%2e";
        QTest::newRow("rest must not be empty") << QByteArray("GET") << "api/media/" << QByteArray("static")
                                                << "path=api/media/";
        QTest::newRow("catch-all") << QByteArray("GET") << "css/site.css" << QByteArray("static")
                                   << "path=css/site.css";
        // The catch-all is GET only, so these methods find no route at all.
        QTest::newRow("no route for method") << QByteArray("PUT") << "api/ping" << QByteArray() << "";
        QTest::newRow("POST to unknown path") << QByteArray("POST") << "unknown" << QByteArray() << "";
        QTest::newRow("HEAD does not reach POST route") << QByteArray("HEAD") << "api/jobs/7/retry"
                                                        << QByteArray("static") << "path=api/jobs/7/retry";
    }

    void match()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, route);
        QFETCH(QString, params);

        const auto found = m_router.match(method, path);
        if (route.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        Request request;
        // QCoro::waitFor runs the handler's coroutine to completion here; the request is empty
        // because the tagged handlers ignore it.
        const Response response = QCoro::waitFor((*found->handler)(request));
        QCOMPARE(response.body, route);
        QCOMPARE(describe(found->params), params);
    }

    void unsupportedPatternsAreRefused_data()
    {
        QTest::addColumn<QString>("pattern");
        // Only the .+ expression is accepted, only as the last part of the pattern, and only with
        // a name.
        QTest::newRow("other expression") << "/api/<id|\\d+>";
        QTest::newRow("rest not last") << "/<path|.+>/tail";
        QTest::newRow("nameless") << "/api/<>";
    }

    void unsupportedPatternsAreRefused()
    {
        QFETCH(QString, pattern);
        // A fresh router, so a refused pattern cannot affect the shared table.
        Router router;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, router.add("GET", pattern, tagged("x")));
    }
};

QTEST_GUILESS_MAIN(RouterTest)
#include "test_router.moc"
