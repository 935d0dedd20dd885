// The companion's drafts screen against a real server holding 10,000 drafts of about 2 KiB:
// - from choosing Client Mode to the drafts list drawn with every draft (goal under 1 s);
// - one search keystroke filtering the list (titles and tags; goal under 50 ms);
// - flinging the list: frames over 16 ms while it scrolls (offscreen, software; goal none).
// Prints figures; asserts nothing. Talks to 127.0.0.1 only.
#include "app/app_paths.h"
#include "app/app_root.h"
#include "app/app_theme.h"
#include "app/companion.h"
#include "app/draft_search.h"
#include "app/app_test_support.h"
#include "client/client_state.h"
#include "common/console.h"
#include "support/test_server.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(MurvelboxPlugin)

using namespace murvel;
using namespace murvel::app;
using namespace murvel::app::test;

namespace {

constexpr int kDrafts = 10000;

QString draftText(int i)
{
    QString text = QStringLiteral("# Idea %1\n**Date:** 2026-12-01\n**Status:** %2\n**Tags:** tag%3, bench\n\n## The Pitch\n")
                       .arg(i)
                       .arg(i % 3 ? QStringLiteral("Draft") : QStringLiteral("Review"))
                       .arg(i % 50);
    while (text.size() < 2048)
        text += QStringLiteral("A line of notes about idea %1 that fills the draft to about two kilobytes.\n").arg(i);
    return text;
}

// Waits for `done`; a figure taken after a wait that ran out says so.
template<typename Done>
bool waitUntil(Done done, int ms)
{
    const bool reached = QTest::qWaitFor(done, ms);
    if (!reached)
        std::printf("(a wait ran out after %d ms: the next figure is not valid)\n", ms);
    return reached;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class Bench : protected ScreenDriver
{
public:
    int run();

private:
    QObject *waitFor(const QString &name);
    int listCount() const;
};

QObject *Bench::waitFor(const QString &name)
{
    QObject *found = nullptr;
    waitUntil([&] { return (found = find(name)) != nullptr; }, 30000);
    return found;
}

int Bench::listCount() const
{
    QObject *list = find(QStringLiteral("draftsList"));
    return list ? list->property("count").toInt() : -1;
}

int Bench::run()
{
    setConsoleSink([](const QString &) {});
    QTemporaryDir dir;
    setResolvedPaths({dir.path(), QDir::tempPath()});
    murvel::test::TestServer server(murvel::test::TestServer::Setup{});
    // In batches: one request with every draft is over the server's body limit.
    int imported = 0;
    for (int first = 0; first < kDrafts; first += 500) {
        Json drafts = Json::array();
        for (int i = first; i < std::min(first + 500, kDrafts); ++i)
            drafts.push_back(Json{{"filename", sstr(QStringLiteral("IDEA_%1.md").arg(i, 5, 10, QLatin1Char('0')))},
                                  {"content", sstr(draftText(i))}});
        const auto reply = server.postJson("/api/import", Json{{"drafts", drafts}});
        imported += reply.status == 200 ? int(drafts.size()) : 0;
    }
    std::printf("seeded %d drafts of about 2 KiB\n", imported);

    QSettings stored(dir.filePath(QStringLiteral("settings/client.ini")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("serverUrl"), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    stored.setValue(QStringLiteral("authToken"), server.token());
    stored.setValue(QStringLiteral("autoUpdateEnabled"), false);
    stored.sync();
    client::ClientState::Options options;
    options.settingsFile = stored.fileName();
    options.useKeychain = false;

    // Choosing Client Mode: the client state starts, the shell opens on the drafts screen.
    QElapsedTimer clock;
    clock.start();
    auto state = std::make_unique<client::ClientState>(options);
    QCoro::waitFor(state->_init(dir.filePath(QStringLiteral("docs"))));
    Companion::attach(state.get());
    AppRoot::setLaunchOptions(QStringLiteral("client"), false);
    openMainWindow();
    m_window->resize(1280, 800);
    waitFor(QStringLiteral("appShell"))->setProperty("selectedIndex", 1);
    waitUntil([&] { return listCount() == kDrafts; }, 60000);
    bool drawn = false;
    QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [&drawn] { drawn = true; });
    m_window->requestUpdate();
    waitUntil([&] { return drawn; }, 10000);
    std::printf("client mode to the drafts list drawn (%d drafts): %lld ms - goal < 1000 ms\n", listCount(), clock.elapsed());

    // Keystrokes: the local filter over every draft, as offline or for one letter.
    QObject *field = find(QStringLiteral("draftsSearchField"));
    std::vector<double> keystrokes;
    const QStringList typed{QStringLiteral("t"), QStringLiteral("ta"), QStringLiteral("tag"), QStringLiteral("tag4"),
                            QStringLiteral("tag49"), QStringLiteral("tag4"), QStringLiteral("tag"), QString()};
    state->api().configure(QStringLiteral("http://127.0.0.1:1"), std::nullopt); // the local filter, as offline
    waitUntil([&] { return !state->connected(); }, 10000);
    for (int round = 0; round < 5; ++round)
        for (const QString &text : typed) {
            QElapsedTimer key;
            key.start();
            field->setProperty("text", text);
            QMetaObject::invokeMethod(field, "textEdited");
            QCoreApplication::processEvents();
            keystrokes.push_back(key.nsecsElapsed() / 1e6);
        }
    std::printf("search keystroke (filter %d drafts): median %.2f ms, worst %.2f ms over %zu keystrokes - goal < 50 ms\n",
                kDrafts, median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()), keystrokes.size());

    // Flinging: frame times while the list scrolls.
    QObject *list = find(QStringLiteral("draftsList"));
    waitUntil([&] { return listCount() == kDrafts; }, 10000);
    std::vector<double> frames;
    QElapsedTimer frame;
    frame.start();
    QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [&] {
        frames.push_back(frame.nsecsElapsed() / 1e6);
        frame.restart();
    });
    for (int fling = 0; fling < 6; ++fling) {
        QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, fling % 2 ? 4000.0 : -4000.0));
        waitUntil([&] { return !list->property("moving").toBool(); }, 20000);
    }
    const auto slow = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.0; });
    std::printf("flinging the list: %zu frames, median %.2f ms, %lld over 16 ms, worst %.2f ms - goal: none over 16 ms\n",
                frames.size(), median(frames), static_cast<long long>(slow),
                frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()));

    m_engine.reset();
    Companion::attach(nullptr);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    AppTheme::setColorFadeMs(0);
    DraftSearch::setDebounceMs(0);
    return Bench().run();
}
