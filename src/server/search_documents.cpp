/*
 * Decides which files feed the search index and turns each into a SearchSource. The sources are
 * top-level .md drafts and packages, the two clarification files, and per-idea transcripts and
 * summaries below the media folder. searchSourceKind classifies a path by where it lies.
 * readSearchSource reads it into label, title and body, plus spans tied to segment start times for
 * transcripts. searchSourceStamp gives a size and modification-time stamp for spotting change.
 * listSearchSources lists every source for a full build, while classifySearchChange maps one
 * changed path to a file, an idea or everything to read again.
 */
#include "search_documents.h"

#include "idea_files.h"
#include "stt/transcript_segments.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {
namespace {

const QString kTranscripts = QStringLiteral("transcripts");
const QString kSummaries = QStringLiteral("summaries");
// The template in the drafts folder is never indexed as a draft.
const QString kTemplateName = QStringLiteral("000_TEMPLATE.md");

QString withoutMd(const QString &name)
{
    // Only a trailing ".md" goes: "plan.md" gives "plan", while "notes.txt" stays as it is.
    return name.endsWith(QLatin1String(".md")) ? name.chopped(3) : name;
}

// The part of `path` below `folder`, or nothing when it does not lie there.
std::optional<QString> below(const QString &folder, const QString &path)
{
    // The trailing "/" keeps siblings sharing a prefix out: "/d/drafts2/x.md" does not start with
    // "/d/drafts/". The folder itself also gives nothing, since its cleaned path lacks the slash.
    const QString base = QDir::cleanPath(folder) + QLatin1Char('/');
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(base))
        return std::nullopt;
    return clean.mid(base.size());
}

bool isIdeaFile(const QString &name)
{
    // Hidden names such as ".x.md" are left out.
    return name.endsWith(QLatin1String(".md")) && !name.startsWith(QLatin1Char('.'));
}

QString stampOf(const QFileInfo &info)
{
    // Size, then modification time in ms, such as "2048:5000". A different stamp means the file
    // must be read again.
    return QString::number(info.size()) + QLatin1Char(':')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// The media file a transcript was made from: the same base name in the idea's "audio", else its
// "original" folder.
QString transcriptMediaPath(const QString &mediaDir, const QString &idea, const QString &baseName)
{
    // "audio" is searched before "original", and names are taken in sorted order, so the first
    // match by base name wins.
    for (const QString &folder : {QStringLiteral("audio"), QStringLiteral("original")}) {
        const QDir dir(QDir(mediaDir).filePath(idea + QLatin1Char('/') + folder));
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        for (const QString &name : names) {
            // completeBaseName drops only the last suffix: "talk.v2.wav" matches the transcript
            // base "talk.v2".
            if (QFileInfo(name).completeBaseName() == baseName)
                return idea + QLatin1Char('/') + folder + QLatin1Char('/') + name;
        }
    }
    return {};
}

// Control characters never reach the index: the snippet markers are control characters.
QString indexable(QString text)
{
    for (QChar &c : text) {
        // Newline and tab are kept as breaks. Every other control character becomes a space, one
        // character for one, so the text keeps its length.
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return text;
}

void addTranscriptText(SearchSource &source, const QString &text)
{
    const auto segments = readSegmentSidecar(segmentSidecarPath(source.path));
    // Without a readable, non-empty segment file, the whole transcript text is indexed with no
    // spans.
    if (!segments || segments->isEmpty()) {
        source.body = indexable(text);
        return;
    }
    // Line breaks keep segments apart: no word runs across two of them.
    QByteArray body;
    for (const TranscriptSegment &segment : *segments) {
        if (!body.isEmpty())
            body += '\n';
        // Each span pairs the UTF-8 byte offset where its segment begins in the body with the
        // segment's start time. With segments "hi" and "yo", the spans sit at 0 and 3, after the
        // newline.
        source.spans.append(SearchSpan{qint32(body.size()), segment.start});
        body += indexable(segment.text.trimmed()).toUtf8();
    }
    source.body = QString::fromUtf8(body);
}

QStringList filesIn(const QString &dir, const QString &pattern)
{
    QStringList paths;
    const QDir folder(dir);
    // Regular files only, sorted by name, so listings come out in a stable order.
    for (const QString &name : folder.entryList({pattern}, QDir::Files, QDir::Name))
        paths.append(folder.filePath(name));
    return paths;
}

} // namespace

QString searchKindName(SearchKind kind)
{
    switch (kind) {
    case SearchKind::draft: return QStringLiteral("draft");
    case SearchKind::package: return QStringLiteral("package");
    case SearchKind::clarification: return QStringLiteral("clarification");
    case SearchKind::transcript: return QStringLiteral("transcript");
    case SearchKind::summary: return QStringLiteral("summary");
    }
    return {};
}

std::optional<SearchKind> searchKindFromName(const QString &name)
{
    for (SearchKind kind : {SearchKind::draft, SearchKind::package, SearchKind::clarification, SearchKind::transcript,
                            SearchKind::summary}) {
        if (searchKindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

std::optional<SearchKind> searchSourceKind(const SearchFolders &folders, const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // Matched by exact cleaned path, before any folder test, so these two files are clarifications
    // wherever they lie.
    if (clean == QDir::cleanPath(folders.needClarificationFile) || clean == QDir::cleanPath(folders.clarifiedFile))
        return SearchKind::clarification;
    if (const auto name = below(folders.draftsDir, clean)) {
        // Only files directly in the folder count; "sub/x.md" and the template do not. A path
        // below the drafts folder that fails here is not tried against the other folders.
        if (!name->contains(QLatin1Char('/')) && isIdeaFile(*name) && *name != kTemplateName)
            return SearchKind::draft;
        return std::nullopt;
    }
    if (const auto name = below(folders.packagesDir, clean)) {
        if (!name->contains(QLatin1Char('/')) && isIdeaFile(*name))
            return SearchKind::package;
        return std::nullopt;
    }
    if (const auto inMedia = below(folders.mediaDir, clean)) {
        const QStringList parts = inMedia->split(QLatin1Char('/'));
        // Needs exactly idea/folder/file. "i/transcripts/t.txt" passes; "i/transcripts/old/t.txt"
        // and "i/transcripts/.t.txt" do not. Any folder other than the two named gives nothing.
        if (parts.size() != 3 || !parts[2].endsWith(QLatin1String(".txt")) || parts[2].startsWith(QLatin1Char('.')))
            return std::nullopt;
        if (parts[1] == kTranscripts)
            return SearchKind::transcript;
        if (parts[1] == kSummaries)
            return SearchKind::summary;
    }
    return std::nullopt;
}

QString searchSourceStamp(const QString &path, SearchKind kind)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    QString stamp = stampOf(info);
    // The stamp also covers the segment file, so new segments change the stamp even when the
    // transcript text is unchanged.
    if (kind == SearchKind::transcript) {
        const QFileInfo sidecar(segmentSidecarPath(path));
        if (sidecar.isFile())
            stamp += QLatin1Char(';') + stampOf(sidecar);
    }
    return stamp;
}

std::optional<SearchSource> readSearchSource(const SearchFolders &folders, const QString &path)
{
    const auto kind = searchSourceKind(folders, path);
    if (!kind || !QFileInfo(path).isFile())
        return std::nullopt;
    SearchSource source;
    source.path = path;
    source.kind = *kind;
    const QFileInfo info(path);
    const std::optional<QString> text = readUtf8Text(path);
    switch (*kind) {
    case SearchKind::draft:
    case SearchKind::package:
    case SearchKind::clarification: {
        source.filename = info.fileName();
        source.idea = withoutMd(info.fileName());
        source.label = source.idea;
        if (text) {
            if (*kind != SearchKind::clarification)
                source.label = qstr(parseDraftText(info.fileName(), *text).value("title", sstr(source.idea)));
            source.title = indexable(source.label);
            source.body = indexable(*text);
        }
        break;
    }
    case SearchKind::transcript:
    case SearchKind::summary: {
        // For media/i/transcripts/t.txt, the folder's parent is "i", which becomes the idea.
        const QDir ideaDir = info.dir().filePath(QStringLiteral(".."));
        source.idea = QFileInfo(QDir::cleanPath(ideaDir.path())).fileName();
        source.label = source.idea;
        if (*kind == SearchKind::transcript)
            source.mediaPath = transcriptMediaPath(folders.mediaDir, source.idea, info.completeBaseName());
        // An unreadable file still yields a source with its path and labels but no body.
        if (text) {
            if (*kind == SearchKind::transcript)
                addTranscriptText(source, *text);
            else
                source.body = indexable(*text);
        }
        break;
    }
    }
    return source;
}

QStringList ideaSearchSources(const SearchFolders &folders, const QString &idea)
{
    const QDir ideaDir(QDir(folders.mediaDir).filePath(idea));
    // Transcripts are listed before summaries, each set sorted by name.
    return filesIn(ideaDir.filePath(kTranscripts), QStringLiteral("*.txt"))
        + filesIn(ideaDir.filePath(kSummaries), QStringLiteral("*.txt"));
}

QStringList listSearchSources(const SearchFolders &folders)
{
    QStringList paths;
    // Drafts and packages pass through searchSourceKind, which drops the template and hidden
    // names.
    for (const QString &path : filesIn(folders.draftsDir, QStringLiteral("*.md")) + filesIn(folders.packagesDir, QStringLiteral("*.md"))) {
        if (searchSourceKind(folders, path))
            paths.append(path);
    }
    for (const QString &file : {folders.needClarificationFile, folders.clarifiedFile}) {
        if (QFileInfo(file).isFile())
            paths.append(file);
    }
    // Every folder directly in the media folder is treated as an idea.
    const QStringList ideas = QDir(folders.mediaDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &idea : ideas)
        paths += ideaSearchSources(folders, idea);
    return paths;
}

SearchChange classifySearchChange(const SearchFolders &folders, const QString &changedPath)
{
    using Scope = SearchChange::Scope;
    // An empty path is treated as a change to everything.
    if (changedPath.isEmpty())
        return {Scope::everything, {}};
    const QString clean = QDir::cleanPath(changedPath);
    for (const QString &folder : {folders.draftsDir, folders.packagesDir, folders.mediaDir}) {
        if (clean == QDir::cleanPath(folder))
            return {Scope::everything, {}}; // the folder itself went or came
    }
    if (const auto inMedia = below(folders.mediaDir, clean)) {
        const QStringList parts = inMedia->split(QLatin1Char('/'));
        // A segment file stands for its transcript.
        if (parts.size() == 3 && parts[1] == kTranscripts && isSegmentSidecarName(parts[2])) {
            const QString base = parts[2].chopped(QStringLiteral(".segments.json").size());
            // For "i/transcripts/t.segments.json", the 14-character suffix is cut, giving "t", so
            // the source to read again is media/i/transcripts/t.txt.
            return {Scope::file, QDir(folders.mediaDir).filePath(parts[0] + QLatin1Char('/') + kTranscripts + QLatin1Char('/') + base + QStringLiteral(".txt"))};
        }
        if (searchSourceKind(folders, clean))
            return {Scope::file, clean};
        // Any other change below the media folder, such as new audio or a whole idea folder, makes
        // that idea's sources be read again.
        return {Scope::idea, parts[0]};
    }
    if (searchSourceKind(folders, clean))
        return {Scope::file, clean};
    return {};
}

} // namespace murvel
