// Finding an idea's draft and appending a section to it once.
#include "job_queue.h"

#include "common/atomic_file.h"
#include "common/secrets.h"
#include "common/path_guard.h"
#include "job_log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("media_worker", message);
}

// The draft file name of a title: ASCII letters, digits and blanks kept, upper-cased, runs of
// white space turned into "_".
QString draftFileName(const QString &title)
{
    // Only ASCII letters and digits and white space survive, so separators, dots and punctuation
    // vanish: "My Idea: v2!" becomes "MY IDEA V2" and then "MY_IDEA_V2.md"; leading white space
    // gives a leading "_".
    QString kept;
    for (const QChar c : title) {
        if ((c.unicode() < 128 && c.isLetterOrNumber()) || c.isSpace())
            kept += c;
    }
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return kept.toUpper().split(whiteSpace).join(QLatin1Char('_')) + QStringLiteral(".md");
}

bool headingMentions(const QByteArray &content, const QString &needle)
{
    // Only the first five lines and only level-one headings count ("## Notes" does not start with
    // "# "); the caller lower-cases the needle, so the match ignores case.
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size() && i < 5; ++i) {
        if (lines[i].startsWith(QLatin1String("# ")) && lines[i].toLower().contains(needle))
            return true;
    }
    return false;
}

} // namespace

QString JobQueue::_draftsDir() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("DRAFTS"));
}

std::optional<QString> JobQueue::_findDraftFile(const QString &idea) const
{
    // Lookups in order: the file "<idea>.md", then the name draftFileName derives, then a heading
    // scan; the first hit wins.
    const QString drafts = _draftsDir();
    // The idea name comes from requests: a name that leads outside DRAFTS names no draft.
    if (const auto direct = containedPath(drafts, idea + QStringLiteral(".md")); direct && QFileInfo(*direct).isFile())
        return *direct;
    // draftFileName keeps no separators or dots, so this name stays inside DRAFTS.
    const QString byTitle = QDir(drafts).filePath(draftFileName(idea));
    if (QFileInfo(byTitle).isFile())
        return byTitle;
    if (!QFileInfo(drafts).isDir())
        return std::nullopt;
    const QString needle = idea.toLower();
    // Not recursive and unsorted: with several matching drafts, whichever the iterator meets first
    // wins; unreadable files are skipped.
    QDirIterator entries(drafts, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!path.endsWith(QLatin1String(".md")) || !entries.fileInfo().isFile())
            continue;
        const auto content = readWholeFile(path);
        if (content && headingMentions(*content, needle))
            return path;
    }
    return std::nullopt;
}

void JobQueue::_appendToDraft(const QString &idea, const QString &heading, const QString &body)
{
    const auto draft = _findDraftFile(idea);
    if (!draft) {
        log(QStringLiteral("No draft file found for \"%1\", skipping append").arg(idea));
        return;
    }
    const auto content = readWholeFile(*draft);
    if (!content)
        throw std::runtime_error(("Cannot read the draft " + *draft).toStdString());
    // Any "## <heading>" substring counts: "### Tags" or "## Tags old" also blocks a "Tags"
    // append, so reruns never add the section twice.
    if (QString::fromUtf8(*content).contains(QStringLiteral("## ") + heading)) {
        log(QStringLiteral("Draft already has \"%1\" section, skipping").arg(heading));
        return;
    }
    const QByteArray section = (QStringLiteral("\n\n## ") + heading + QStringLiteral("\n\n") + body + QLatin1Char('\n')).toUtf8();
    writeFileAtomic(*draft, *content + section);
    // The hook gets the bare file name and the hash of the content before the append.
    if (m_draftChanged)
        m_draftChanged(QFileInfo(*draft).fileName(), sha256Hex(*content));
    log(QStringLiteral("Appended \"%1\" to %2").arg(heading, *draft));
}

} // namespace murvel
