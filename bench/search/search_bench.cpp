// Search figures on a real server over 127.0.0.1: building the index from nothing over 10,000
// drafts of about 2 KiB and 1,000 transcripts of about 10,000 words (with segment times), the
// query time (median and 99th percentile over one-word, two-word and phrase queries, through the
// route and in-process), and the time from a saved draft to it being found.
// Usage: search_bench [--quick]   (--quick: a tenth of the library)
#include "server/search_index.h"
#include "server/search_query.h"
#include "stt/transcript_segments.h"
#include "support/test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace murvel;
using namespace murvel::test;

namespace {

// Made-up words of two to four syllables, drawn with a skew so some are common and most rare.
class Words
{
public:
    explicit Words(int vocabulary)
    {
        static const char *const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "va", "de", "zu",
                                                "fe", "gro", "bla", "tri", "sen", "dor", "mal", "pex", "quo"};
        QRandomGenerator random(7);
        while (m_words.size() < vocabulary) {
            QString word;
            const int count = 2 + int(random.bounded(3));
            for (int i = 0; i < count; ++i)
                word += QLatin1String(syllables[random.bounded(int(std::size(syllables)))]);
            m_words.append(word);
        }
    }
    const QString &pick(QRandomGenerator &random) const
    {
        // Squaring a uniform draw favours the front of the list.
        const double u = random.generateDouble();
        return m_words[qsizetype(u * u * double(m_words.size() - 1))];
    }
    const QString &at(qsizetype i) const { return m_words[i]; }
    QString sentence(QRandomGenerator &random, int count) const
    {
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += QLatin1Char(' ');
            text += pick(random);
        }
        return text;
    }

private:
    QStringList m_words;
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void writeLibrary(const QString &appDir, const Words &words, int drafts, int transcripts)
{
    QRandomGenerator random(11);
    for (int i = 0; i < drafts; ++i) {
        QString text = QStringLiteral("# Idea %1 %2\n**Status:** Draft\n**Tags:** bench\n\n## The Pitch\n").arg(i).arg(words.pick(random));
        while (text.size() < 2048)
            text += words.sentence(random, 12) + QStringLiteral(".\n");
        writeFile(QStringLiteral("%1/DRAFTS/IDEA_%2.md").arg(appDir).arg(i), text.toUtf8());
    }
    for (int i = 0; i < transcripts; ++i) {
        const QString dir = QStringLiteral("%1/MEDIA/IDEA_%2").arg(appDir).arg(i);
        writeFile(dir + QStringLiteral("/audio/memo.mp3"), "x");
        QList<TranscriptSegment> segments;
        QString whole;
        double at = 0;
        for (int spoken = 0; spoken < 10000; spoken += 20) {
            const QString piece = words.sentence(random, 20);
            segments.append(TranscriptSegment{at, at + 6, piece});
            whole += piece + QLatin1Char(' ');
            at += 6;
        }
        const QString transcript = dir + QStringLiteral("/transcripts/memo.txt");
        writeFile(transcript, whole.toUtf8());
        writeSegmentSidecar(transcript, segments);
    }
}

struct Figures
{
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

Figures figuresOf(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min<qsizetype>(ms.size() - 1, qsizetype(q * double(ms.size())))]; };
    return {at(0.5), at(0.99), ms.last()};
}

QStringList querySet(const Words &words)
{
    QRandomGenerator random(23);
    QStringList queries;
    for (int i = 0; i < 100; ++i) {
        queries << words.pick(random);
        queries << words.pick(random) + QLatin1Char(' ') + words.pick(random);
        // A phrase taken from a sentence is most often not in the library: both cases are measured.
        queries << QLatin1Char('"') + words.sentence(random, 2) + QLatin1Char('"');
        queries << words.at(random.bounded(400)).left(4) + QLatin1Char('*');
    }
    return queries;
}

// Sleeps between looks (a tick wakes the loop every millisecond), so the waiting takes no core
// from the indexer on a small machine.
bool waitUntil(const std::function<bool()> &done, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(1);
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU seconds the whole process has used: with other work on the machine, the build's wall time
// says little, its CPU time more.
double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int drafts = quick ? 1000 : 10000;
    const int transcripts = quick ? 100 : 1000;
    const Words words(20000);

    QElapsedTimer build;
    double cpuAtStart = 0;
    TestServer::Setup setup;
    setup.prepareAppDir = [&](const QString &appDir) {
        QElapsedTimer writing;
        writing.start();
        writeLibrary(appDir, words, drafts, transcripts);
        std::printf("library: %d drafts of about 2 KiB, %d transcripts of 10,000 words in 500 timed segments "
                    "(written in %.1f s)\n", drafts, transcripts, double(writing.elapsed()) / 1000.0);
        build.start();
        cpuAtStart = processCpuSeconds();
    };
    TestServer ts(setup);
    SearchIndex *index = ts.server().searchIndex();
    if (!waitUntil([&] { return index->isReady() && index->isIdle(); }, 600000))
        qFatal("the index was not built within 10 minutes");
    const double buildSeconds = double(build.elapsed()) / 1000.0;
    const double buildCpu = processCpuSeconds() - cpuAtStart;
    const qint64 bytes = QFileInfo(SearchIndex::databasePath(ts.appDir())).size()
        + QFileInfo(SearchIndex::databasePath(ts.appDir()) + QStringLiteral("-wal")).size();
    std::printf("index build from nothing: %.2f s (goal < 10 s; %.2f s of CPU), file %.0f MiB\n", buildSeconds, buildCpu,
                double(bytes) / 1048576.0);

    const QStringList queries = querySet(words);
    QList<double> inProcess, inProcessCpu, overHttp;
    QList<std::pair<double, QString>> slowest;
    qint64 hits = 0;
    for (const QString &text : queries) {
        const QString fts = *buildSearchQuery(text);
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const Json page = index->search(fts, std::nullopt, 20, 0);
        inProcess.append(double(timer.nsecsElapsed()) / 1e6);
        inProcessCpu.append((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore) * 1000.0);
        slowest.append({inProcessCpu.last(), QStringLiteral("%1 (%2 hits)").arg(text).arg(page["total"].get<qint64>())});
        hits += page["total"].get<qint64>();

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("q"), text);
        const QByteArray target = "/api/search?" + query.toString(QUrl::FullyEncoded).toUtf8();
        timer.restart();
        const HttpReply reply = ts.get(target);
        overHttp.append(double(timer.nsecsElapsed()) / 1e6);
        if (reply.status != 200)
            qFatal("search answered %d", reply.status);
    }
    const Figures local = figuresOf(inProcess);
    const Figures localCpu = figuresOf(inProcessCpu);
    std::sort(slowest.begin(), slowest.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const Figures remote = figuresOf(overHttp);
    std::printf("queries (%lld: one word, two words, phrase, prefix; %lld hits in all):\n", qlonglong(queries.size()), qlonglong(hits));
    std::printf("  in-process:       median %.2f ms, p99 %.2f ms, worst %.2f ms\n", local.median, local.p99, local.worst);
    std::printf("  in-process CPU:   median %.2f ms, p99 %.2f ms, worst %.2f ms; the slowest:", localCpu.median, localCpu.p99,
                localCpu.worst);
    for (qsizetype i = 0; i < std::min<qsizetype>(5, slowest.size()); ++i)
        std::printf(" %s %.1f ms;", qPrintable(slowest[i].second), slowest[i].first);
    std::printf("\n");
    std::printf("  route on loopback: median %.2f ms, p99 %.2f ms, worst %.2f ms (goals: median < 5 ms, p99 < 30 ms)\n",
                remote.median, remote.p99, remote.worst);

    // A saved draft: from the save's reply to the first in-process search that finds it (the
    // route itself waits for the index to catch up, so it would find it at once).
    QList<double> found;
    for (int i = 0; i < 20; ++i) {
        const QString word = QStringLiteral("freshword%1x").arg(QChar(QLatin1Char('a' + i)));
        const Json body{{"filename", "IDEA_7.md"}, {"content", sstr(QStringLiteral("# Idea 7\n\nnow with ") + word + QLatin1Char('\n'))}};
        QElapsedTimer timer;
        if (ts.postJson("/api/drafts/save", body).status != 200)
            qFatal("save failed");
        timer.start();
        const QString fts = *buildSearchQuery(word);
        if (!waitUntil([&] { return index->search(fts, std::nullopt, 1, 0)["total"].get<int>() == 1; }, 10000))
            qFatal("a saved draft was not found within 10 s");
        found.append(double(timer.nsecsElapsed()) / 1e6);
    }
    const Figures change = figuresOf(found);
    std::printf("saved draft found after: median %.1f ms, worst %.1f ms (goal < 1 s)\n", change.median, change.worst);
    return 0;
}
