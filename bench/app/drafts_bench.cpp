// The companion's drafts screen against murvelbox-server in its own process on 127.0.0.1 holding
// 10,000 drafts of about 2 KiB (bench/app/run_drafts_bench.sh prepares and starts it):
// - from choosing Client Mode to the drafts list drawn with every draft (goal under 1 s), and to
//   the list refreshed from the server's listing when it was first drawn from the local cache;
// - one search keystroke filtering the list (titles and tags; goal under 50 ms);
// - flinging the list: the window's work per frame while it scrolls (offscreen, software; goal:
//   no frame over 16 ms).
// Prints figures; asserts nothing. Talks to 127.0.0.1 only.
// Usage: app_drafts_bench <server-url> <token> <documents-dir> <drafts> <label>
#include "app/shell/app_paths.h"
#include "app/shell/app_root.h"
#include "app/shell/app_theme.h"
#include "app/companion/companion.h"
#include "app/companion/draft_search.h"
#include "app/app_test_support.h"
#include "app/companion/held_data.h"
#include "client/client_state.h"
#include "common/console.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(MurvelboxPlugin)

using namespace murvel;
using namespace murvel::app;
using namespace murvel::app::test;

namespace {

struct Setup
{
    QString url;
    QString token;
    QString documentsDir;
    int drafts = 0;
    QString label;
};

// Waits for `done` in the event loop, looking every millisecond; a figure taken after a wait that
// ran out says so. (QTest::qWaitFor sleeps between its looks, which would delay frames.)
template<typename Done>
bool waitUntil(Done done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > ms)
            loop.quit();
    });
    look.start(1);
    if (!done())
        loop.exec();
    const bool reached = done();
    if (!reached)
        std::printf("(a wait ran out after %d ms: the next figure is not valid)\n", ms);
    return reached;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double worst(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

long long over16(const std::vector<double> &values)
{
    return std::count_if(values.begin(), values.end(), [](double ms) { return ms > 16.0; });
}

// The CPU time of the calling thread in milliseconds: a frame's own cost, whatever else the
// machine runs.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Per frame of the window: the GUI thread's CPU time since the frame before (its own cost, whatever
// else the machine runs) and the wall time between the two frames.
class FrameMeter
{
public:
    explicit FrameMeter(QQuickWindow *window)
    {
        m_link = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { frame(); });
        m_frame.start();
        m_cpuAt = threadCpuMs();
    }
    ~FrameMeter() { QObject::disconnect(m_link); }

    std::vector<double> cpu, interval;

private:
    void frame()
    {
        const double cpuNow = threadCpuMs();
        interval.push_back(double(m_frame.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuNow - m_cpuAt);
        m_frame.restart();
        m_cpuAt = cpuNow;
    }

    QMetaObject::Connection m_link;
    QElapsedTimer m_frame;
    double m_cpuAt = 0;
};

class Bench : protected ScreenDriver
{
public:
    explicit Bench(Setup setup) : m_setup(std::move(setup)) {}
    int run();

private:
    QObject *waitFor(const QString &name);
    int listCount() const;
    // Waits until the window has drawn a frame.
    void drawOnce();
    void openList(client::ClientState::Options options);
    void typeSearches(client::ClientState &state);
    void fling();

    Setup m_setup;
    std::unique_ptr<client::ClientState> m_state;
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

void Bench::drawOnce()
{
    bool drawn = false;
    const auto link = QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [&drawn] { drawn = true; });
    m_window->requestUpdate();
    waitUntil([&] { return drawn; }, 10000);
    QObject::disconnect(link);
}

// Choosing Client Mode: the client state starts, the shell opens on the drafts screen.
void Bench::openList(client::ClientState::Options options)
{
    QElapsedTimer clock;
    clock.start();
    const double cpuAt = threadCpuMs();
    m_state = std::make_unique<client::ClientState>(options);
    QCoro::waitFor(m_state->_init(m_setup.documentsDir));
    // The program runs this start-up when it starts, before a mode is chosen; shown apart.
    const qint64 initMs = clock.elapsed();
    const double initCpu = threadCpuMs() - cpuAt;
    Companion::attach(m_state.get());
    AppRoot::setLaunchOptions(QStringLiteral("client"), false);
    openMainWindow();
    m_window->resize(1280, 800);
    // When the drafts holder took each value (the small listing or the cache first, then the whole).
    const auto held = holdData(HeldData::drafts);
    QList<qint64> valuesAt;
    if (held)
        QObject::connect(held.get(), &client::DataHolder::changed, held.get(), [&] {
            if (held->revision() > valuesAt.size())
                valuesAt << clock.elapsed();
        });
    waitFor(QStringLiteral("appShell"))->setProperty("selectedIndex", 1);
    waitUntil([&] { return listCount() == m_setup.drafts; }, 60000);
    drawOnce();
    const qint64 drawnMs = clock.elapsed();
    std::printf("[%s] client start-up (local store, settings; at program start in the program): %lld ms (GUI thread CPU %.0f ms)\n",
                qPrintable(m_setup.label), initMs, initCpu);
    std::printf("[%s] client mode to the drafts list drawn (%d drafts): %lld ms (GUI thread CPU %.0f ms) - goal < 1000 ms\n",
                qPrintable(m_setup.label), listCount(), drawnMs, threadCpuMs() - cpuAt);

    const auto holder = holdData(HeldData::drafts);
    waitUntil([&] { return holder && !holder->loading(); }, 60000);
    std::printf("[%s] client mode to the whole listing (with contents) applied: %lld ms (GUI thread CPU %.0f ms, %s)\n",
                qPrintable(m_setup.label), clock.elapsed(), threadCpuMs() - cpuAt,
                holder && holder->error().isEmpty() ? "no error" : "with an error");
    QStringList times;
    for (qint64 at : valuesAt)
        times << QString::number(at);
    std::printf("[%s] the drafts holder took values at (ms): %s\n", qPrintable(m_setup.label), qPrintable(times.join(QStringLiteral(", "))));
}

// Keystrokes: the local filter over every draft, as offline or for one letter.
void Bench::typeSearches(client::ClientState &state)
{
    QObject *field = find(QStringLiteral("draftsSearchField"));
    std::vector<double> keystrokes, keystrokeCpu;
    const QStringList typed{QStringLiteral("t"),     QStringLiteral("ta"),   QStringLiteral("tag"),
                            QStringLiteral("tag4"),  QStringLiteral("tag49"), QStringLiteral("tag4"),
                            QStringLiteral("tag"),   QString()};
    state.api().configure(QStringLiteral("http://127.0.0.1:1"), std::nullopt);
    waitUntil([&] { return !state.connected(); }, 10000);
    QTest::qWait(50); // the frames of going offline
    FrameMeter frames(m_window);
    for (int round = 0; round < 5; ++round)
        for (const QString &text : typed) {
            QElapsedTimer key;
            key.start();
            const double cpuAt = threadCpuMs();
            field->setProperty("text", text);
            QMetaObject::invokeMethod(field, "textEdited");
            QCoreApplication::processEvents();
            keystrokes.push_back(double(key.nsecsElapsed()) / 1e6);
            keystrokeCpu.push_back(threadCpuMs() - cpuAt);
            // The list laid out and drawn anew belongs to the keystroke too: the next tick's frame
            // (none when nothing visible changed).
            QTest::qWait(20);
        }
    std::printf("[%s] search keystroke (filter %d drafts): median %.2f ms, worst %.2f ms over %zu keystrokes - goal < 50 ms\n",
                qPrintable(m_setup.label), m_setup.drafts, median(keystrokes), worst(keystrokes), keystrokes.size());
    std::printf("[%s]   GUI thread CPU per keystroke: median %.2f ms, worst %.2f ms\n", qPrintable(m_setup.label),
                median(keystrokeCpu), worst(keystrokeCpu));
    std::printf("[%s]   frames drawn while typing: %zu, GUI thread CPU per frame (the keystroke with it) median %.2f ms,"
                " worst %.2f ms\n",
                qPrintable(m_setup.label), frames.cpu.size(), median(frames.cpu), worst(frames.cpu));
}

// Flinging: the window's work per frame while the list scrolls.
void Bench::fling()
{
    QObject *list = find(QStringLiteral("draftsList"));
    waitUntil([&] { return listCount() == m_setup.drafts; }, 10000);
    // The frame of the last keystroke first: it is the keystroke's, not the fling's.
    QTest::qWait(50);
    FrameMeter meter(m_window);
    for (int fling = 0; fling < 6; ++fling) {
        QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, fling % 2 ? 4000.0 : -4000.0));
        waitUntil([&] { return !list->property("moving").toBool(); }, 20000);
    }
    std::printf("[%s] flinging the list, %zu frames: GUI thread CPU per frame median %.2f ms, %lld over 16 ms, worst %.2f ms"
                " - goal: none over 16 ms\n",
                qPrintable(m_setup.label), meter.cpu.size(), median(meter.cpu), over16(meter.cpu), worst(meter.cpu));
    QStringList slowFrames;
    for (size_t i = 0; i < meter.cpu.size(); ++i)
        if (meter.cpu[i] > 16.0)
            slowFrames << QStringLiteral("#%1: %2 ms").arg(i).arg(meter.cpu[i], 0, 'f', 1);
    std::printf("[%s]   frames over 16 ms of CPU: %s\n", qPrintable(m_setup.label), qPrintable(slowFrames.join(QStringLiteral(", "))));
    std::printf("[%s]   wall time between frames (with the machine's load): median %.2f ms, %lld over 16 ms, worst %.2f ms\n",
                qPrintable(m_setup.label), median(meter.interval), over16(meter.interval), worst(meter.interval));
}

int Bench::run()
{
    setConsoleSink([](const QString &) {});
    setResolvedPaths({m_setup.documentsDir, QDir::tempPath()});
    QSettings stored(QDir(m_setup.documentsDir).filePath(QStringLiteral("client.ini")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("serverUrl"), m_setup.url);
    stored.setValue(QStringLiteral("authToken"), m_setup.token);
    stored.setValue(QStringLiteral("autoUpdateEnabled"), false);
    stored.sync();
    client::ClientState::Options options;
    options.settingsFile = stored.fileName();
    options.useKeychain = false;

    openList(options);
    typeSearches(*m_state);
    fling();

    m_engine.reset();
    Companion::attach(nullptr);
    m_state.reset();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: app_drafts_bench <server-url> <token> <documents-dir> <drafts> <label>\n");
        return 2;
    }
    AppTheme::setColorFadeMs(0);
    DraftSearch::setDebounceMs(0);
    return Bench({args[1], args[2], args[3], args[4].toInt(), args[5]}).run();
}
