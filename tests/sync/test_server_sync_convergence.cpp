// Randomized convergence: 2 to 4 real servers in a random connected topology, random edits,
// deletes, archives, media uploads through the normal routes and recordings replaced by hand on
// random servers, servers crashing (torn down without their stop step, as by SIGKILL) and starting again, cycles in
// random order, then quiet. Afterwards every server holds the same drafts and media byte for
// byte, no edit or recording version that nothing built upon is lost (live or a copy), every
// upload not replaced since is everywhere, sequential histories make no copies, and the ledgers
// stop growing.
// MURVEL_SYNC_SEEDS sets how many seeds run (make soak-sync SEEDS=N); MURVEL_SYNC_FIRST_SEED the
// first one, to replay a failure.
#include "sync_net.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

int envNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

const QStringList kNames{QStringLiteral("ALPHA.md"), QStringLiteral("BETA.md"), QStringLiteral("GAMMA.md")};

// One run: returns an empty text, or what went wrong.
class Run
{
public:
    Run(quint32 seed, bool sequential)
        : m_random(seed)
        , m_sequential(sequential)
        // "flag" leaves concurrent edits apart until the user decides, so it runs sequential histories.
        // Crashes here end a server object, not the machine: what it wrote stays in the page
        // cache, so ledger commits need no disk flush.
        , m_net(2 + int(m_random.bounded(3)), QStringLiteral("hybrid"),
                sequential && m_random.bounded(2) ? QStringLiteral("flag") : QStringLiteral("lww"), false)
    {
    }

    QString go()
    {
        // Half the runs link every pair both ways; in the others media pushed to a server that
        // cannot call back is sent to it by the pusher.
        m_twoWay = m_random.bounded(2) == 0;
        if (!wire())
            return QStringLiteral("pairing failed");
        const int steps = 8 + int(m_random.bounded(10));
        for (int step = 0; step < steps; ++step) {
            act();
            if (m_sequential)
                m_net.settle(m_net.size());
            else if (m_random.bounded(2))
                m_net.cycle(int(m_random.bounded(m_net.size())));
        }
        m_net.settle(2 * m_net.size());
        return check();
    }

private:
    bool wire()
    {
        const int n = m_net.size();
        // A random spanning tree keeps the network connected; extra links make rings and meshes.
        for (int i = 1; i < n; ++i) {
            const int other = int(m_random.bounded(i));
            if (!(m_random.bounded(2) ? link(i, other) : link(other, i)))
                return false;
        }
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (a != b && m_random.bounded(4) == 0 && !link(a, b))
                    return false;
        return true;
    }

    bool link(int from, int to) { return m_net.link(from, to) && (!m_twoWay || m_net.link(to, from)); }

    void act()
    {
        const int server = int(m_random.bounded(m_net.size()));
        const QString name = kNames.at(int(m_random.bounded(kNames.size())));
        const QString held = draftText(m_net[server], name);
        const int kind = int(m_random.bounded(15));
        if (kind == 4 && replaceRecording(server))
            return;
        if (kind == 2) {
            m_net[server].crashAndRestart();
        } else if (kind == 3) {
            const QByteArray name = "upload-" + QByteArray::number(++m_uploads) + ".txt";
            const QByteArray bytes = "media " + QByteArray::number(m_uploads) + " from server " + QByteArray::number(server);
            if (uploadMedia(m_net[server], "MEDIA", name, bytes).status == 200)
                m_uploaded.insert(QStringLiteral("MEDIA/original/") + QString::fromLatin1(name), bytes);
        } else if (held != QLatin1String("<none>") && kind == 0) {
            m_builtUpon.insert(held);
            m_net[server].postJson("/api/drafts/delete", Json{{"filename", sstr(name)}});
        } else if (held != QLatin1String("<none>") && kind == 1) {
            m_builtUpon.insert(held);
            m_net[server].postJson("/api/drafts/archive", Json{{"filename", sstr(name)}});
        } else {
            if (held != QLatin1String("<none>"))
                m_builtUpon.insert(held);
            const QString text = QStringLiteral("%1 edit %2 on server %3").arg(name).arg(++m_edits).arg(server);
            m_net.save(server, name, text);
            m_written.insert(text);
        }
    }

    // A recording replaced by hand on the server, recorded as when the write settles; false when
    // the server holds none of the uploads.
    bool replaceRecording(int server)
    {
        const QMap<QString, QByteArray> media = mediaFiles(m_net[server]);
        QStringList held;
        for (const QString &path : m_uploaded.keys())
            if (media.contains(path))
                held.append(path);
        if (held.isEmpty())
            return false;
        const QString path = held.at(int(m_random.bounded(held.size())));
        m_recordingsBuiltUpon.insert(media.value(path));
        const QByteArray bytes = "recording " + QByteArray::number(++m_replacements) + " on server "
            + QByteArray::number(server);
        writeByHand(mediaFilePath(m_net[server], path), bytes);
        m_net[server].server().syncService()->recordDiskChanges();
        m_recordings.insert(bytes);
        return true;
    }

    QString check()
    {
        if (!m_net.converged()) {
            // What each server holds, and whether more cycles would have settled it.
            QString diff;
            for (int i = 0; i < m_net.size(); ++i) {
                const auto lib = library(m_net[i]);
                diff += QStringLiteral("\n server %1:").arg(i);
                for (auto it = lib.cbegin(); it != lib.cend(); ++it)
                    diff += QStringLiteral("\n   %1 = %2").arg(it.key(), it.value().left(120));
            }
            m_net.settle(6 * m_net.size());
            diff += m_net.converged() ? QStringLiteral("\n (converged after more rounds)") : QStringLiteral("\n (still apart)");
            return QStringLiteral("the servers hold different drafts") + diff;
        }
        for (int i = 0; i < m_net.size(); ++i) {
            const QMap<QString, QByteArray> media = mediaFiles(m_net[i]);
            for (auto it = m_uploaded.cbegin(); it != m_uploaded.cend(); ++it) {
                if (!m_recordingsBuiltUpon.contains(it.value()) && media.value(it.key()) != it.value())
                    return QStringLiteral("server %1 lacks the upload %2").arg(i).arg(it.key());
            }
            if (media != mediaFiles(m_net[0]))
                return QStringLiteral("the servers hold different media");
        }
        const QList<QByteArray> recordings = mediaFiles(m_net[0]).values();
        for (const QByteArray &bytes : std::as_const(m_recordings)) {
            if (!m_recordingsBuiltUpon.contains(bytes) && !recordings.contains(bytes))
                return QStringLiteral("lost recording: ") + QString::fromUtf8(bytes);
        }
        const QSet<QString> texts = textsOn(m_net[0]);
        for (const QString &text : m_written) {
            if (!m_builtUpon.contains(text) && !texts.contains(text))
                return QStringLiteral("lost edit: ") + text;
        }
        if (m_sequential) {
            for (int i = 0; i < m_net.size(); ++i) {
                if (!conflictCopies(m_net[i]).isEmpty())
                    return QStringLiteral("copy without a concurrent edit: ") + conflictCopies(m_net[i]).join(' ');
                for (const QString &path : mediaFiles(m_net[i]).keys())
                    if (path.contains(QLatin1String(".conflict.")))
                        return QStringLiteral("recording copy without a concurrent edit: ") + path;
            }
        }
        QList<qint64> sizes;
        for (int i = 0; i < m_net.size(); ++i)
            sizes.append(m_net.ledgerSize(i));
        m_net.settle(2);
        for (int i = 0; i < m_net.size(); ++i) {
            if (m_net.ledgerSize(i) != sizes[i])
                return QStringLiteral("ledger of server %1 still grows").arg(i);
        }
        return {};
    }

    QRandomGenerator m_random;
    bool m_sequential;
    SyncNet m_net;
    int m_edits = 0;
    bool m_twoWay = false;
    int m_uploads = 0;
    QMap<QString, QByteArray> m_uploaded; // path in the media folder -> bytes
    int m_replacements = 0;
    QSet<QByteArray> m_recordings;         // versions written by hand
    QSet<QByteArray> m_recordingsBuiltUpon; // versions a later replacement on the same server replaced
    QSet<QString> m_written;
    QSet<QString> m_builtUpon;
};

} // namespace

class TestServerSyncConvergence : public QObject
{
    Q_OBJECT

private slots:
    void randomHistoriesConverge();
};

void TestServerSyncConvergence::randomHistoriesConverge()
{
    const int first = envNumber("MURVEL_SYNC_FIRST_SEED", 1);
    const int seeds = envNumber("MURVEL_SYNC_SEEDS", 60);
    int failures = 0;
    for (int seed = first; seed < first + seeds; ++seed) {
        Run run(quint32(seed), seed % 2 == 0);
        const QString problem = run.go();
        if (!problem.isEmpty()) {
            ++failures;
            qWarning().noquote() << "seed" << seed << "failed:" << problem;
        } else {
            // A line per seed shows how far a long soak has come.
            qInfo().noquote() << "seed" << seed << "converged";
        }
    }
    QVERIFY2(failures == 0, qPrintable(QStringLiteral("%1 seed(s) failed; replay one with MURVEL_SYNC_FIRST_SEED=<seed> "
                                                      "MURVEL_SYNC_SEEDS=1")
                                           .arg(failures)));
}

QTEST_GUILESS_MAIN(TestServerSyncConvergence)
#include "test_server_sync_convergence.moc"
