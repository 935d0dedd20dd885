/*
 * Merges a draft three ways, line by line. Each side is diffed against the base into hunks. The
 * hunks of both sides are then walked in base order and grouped wherever they touch. Each group
 * becomes one chunk: base lines, one side's lines, identical lines, appended sections, or a
 * conflict with its shared head and tail split off. The final line break is tracked apart from the
 * lines and settled at the end, and markedMergeText flattens the chunks into text with marker
 * lines around each conflict.
 */
#include "three_way_merge.h"

#include <algorithm>
#include <optional>

namespace murvel::client {
namespace {

// Beyond this many cells the changed middle is taken as one replaced block: a draft that large
// with changes everywhere merges coarsely rather than slowly.
constexpr qsizetype kMostDiffCells = 16 * 1024 * 1024;

struct Lines
{
    QStringList lines;
    bool endsWithBreak = false;
};

// A final line break is kept apart, so a text that only gained one does not read as a changed
// last line.
Lines linesOf(const QString &text)
{
    Lines out;
    // "a\nb\n" splits into a, b and an empty last piece, giving lines a, b with endsWithBreak
    // true. "" gives one empty line with false, since a single piece never counts as a break.
    out.lines = text.split(QLatin1Char('\n'));
    out.endsWithBreak = out.lines.size() > 1 && out.lines.last().isEmpty();
    if (out.endsWithBreak)
        out.lines.removeLast();
    return out;
}

// A place where a side differs from the base: base lines [start, end) became `lines`.
struct Hunk
{
    qsizetype start = 0;
    qsizetype end = 0;
    QStringList lines;
};

// The side's hunks against the base, from a longest common subsequence of lines.
std::vector<Hunk> hunksOf(const QStringList &base, const QStringList &side)
{
    qsizetype head = 0;
    // Equal leading and trailing lines are cut first, so the table below covers only the changed
    // middle; the tail stops short of the head so no line is counted twice.
    while (head < base.size() && head < side.size() && base[head] == side[head])
        ++head;
    qsizetype tail = 0;
    while (tail < base.size() - head && tail < side.size() - head
           && base[base.size() - 1 - tail] == side[side.size() - 1 - tail])
        ++tail;
    const qsizetype n = base.size() - head - tail;
    const qsizetype m = side.size() - head - tail;
    std::vector<Hunk> found;
    if (n == 0 && m == 0)
        return found;
    // A middle that is empty on one side is a pure insertion or deletion and needs no table. Two
    // 5000-line middles would need 5001*5001, about 25 million cells, which is over the limit, so
    // all 5000 base lines become one hunk replaced by the side's 5000.
    if (n == 0 || m == 0 || (n + 1) * (m + 1) > kMostDiffCells) {
        Hunk whole;
        whole.start = head;
        whole.end = head + n;
        whole.lines = side.mid(head, m);
        found.push_back(whole);
        return found;
    }
    // lcs[i][j]: the common length of base[head+i..] and side[head+j..].
    std::vector<int> lcs(static_cast<size_t>((n + 1) * (m + 1)), 0);
    const auto at = [m](qsizetype i, qsizetype j) { return static_cast<size_t>(i * (m + 1) + j); };
    // The table is filled backwards so each cell's right, lower and diagonal neighbours are ready;
    // the extra zero row and column stand for an empty rest.
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            lcs[at(i, j)] = base[head + i] == side[head + j] ? lcs[at(i + 1, j + 1)] + 1
                                                             : std::max(lcs[at(i + 1, j)], lcs[at(i, j + 1)]);
    // open always points at found.back(): it is set only right after a push_back and cleared on
    // every matching line, so a growing vector never leaves it dangling.
    Hunk *open = nullptr;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && base[head + i] == side[head + j]) {
            open = nullptr;
            ++i;
            ++j;
            continue;
        }
        if (!open) {
            found.push_back(Hunk{head + i, head + i, {}});
            open = &found.back();
        }
        // On a tie, a base line is dropped before a side line is added. Example: base a,b,c
        // against side a,x,c leaves b against x; the tie drops b (end becomes 2), then x is added,
        // giving one hunk [1,2) replaced by x.
        if (j >= m || (i < n && lcs[at(i + 1, j)] >= lcs[at(i, j + 1)])) {
            ++i;
            open->end = head + i;
        } else {
            open->lines << side[head + j];
            ++j;
        }
    }
    return found;
}

// Places right next to each other are one place.
bool touch(const Hunk &a, qsizetype start, qsizetype end) { return a.start <= end && start <= a.end; }

// The side's version of base[start, end) with its hunks there applied.
QStringList applyHunks(const QStringList &base, qsizetype start, qsizetype end, const std::vector<const Hunk *> &hunks)
{
    // One side's hunks arrive in base order without overlap, all inside [start, end); the base
    // lines between them are copied unchanged.
    QStringList out;
    qsizetype at = start;
    for (const Hunk *hunk : hunks) {
        out << base.mid(at, hunk->start - at) << hunk->lines;
        at = hunk->end;
    }
    out << base.mid(at, end - at);
    return out;
}

bool isBlank(const QString &line) { return line.trimmed().isEmpty(); }

QStringList trimBlankEdges(const QStringList &lines)
{
    qsizetype first = 0;
    qsizetype last = lines.size();
    while (first < last && isBlank(lines[first]))
        ++first;
    while (last > first && isBlank(lines[last - 1]))
        --last;
    return lines.mid(first, last - first);
}

bool wholeSections(const QStringList &lines)
{
    const QStringList body = trimBlankEdges(lines);
    // A block counts as sections when its first non-blank line is a "## " heading.
    return !body.isEmpty() && body.first().startsWith(QLatin1String("## "));
}

// Both sides only added lines at one place, one of them whole sections: the other side's lines,
// one blank line, then the sections. Empty when the rule does not apply.
std::optional<QStringList> appendedSections(const QStringList &mine, const QStringList &theirs)
{
    const QStringList *first = nullptr;
    const QStringList *second = nullptr;
    // theirs is tested first, so when both sides are sections the user's lines come first.
    if (wholeSections(theirs)) {
        first = &mine;
        second = &theirs;
    } else if (wholeSections(mine)) {
        first = &theirs;
        second = &mine;
    } else {
        return std::nullopt;
    }
    // If one side is only blank lines or none, the sections are taken unchanged. Example: mine
    // "note","" and theirs "## Score","8" give note, one empty line, ## Score, 8.
    if (std::all_of(first->begin(), first->end(), isBlank))
        return *second;
    qsizetype keep = first->size();
    while (keep > 0 && isBlank((*first)[keep - 1]))
        --keep;
    return first->mid(0, keep) << QString() << trimBlankEdges(*second);
}

qsizetype commonHead(const QStringList &a, const QStringList &b)
{
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

qsizetype commonTail(const QStringList &a, const QStringList &b, qsizetype head)
{
    qsizetype n = 0;
    // Only lines after the head are counted, so head and tail never share a line.
    while (n < a.size() - head && n < b.size() - head && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

MergeChunk chunkOf(MergeChunk::Kind kind, QStringList lines)
{
    MergeChunk chunk;
    chunk.kind = kind;
    chunk.lines = std::move(lines);
    return chunk;
}

} // namespace

MergeResult mergeThreeWays(const QString &baseText, const QString &mineText, const QString &theirsText)
{
    const Lines base = linesOf(baseText);
    const Lines mine = linesOf(mineText);
    const Lines theirs = linesOf(theirsText);
    const std::vector<Hunk> mineHunks = hunksOf(base.lines, mine.lines);
    const std::vector<Hunk> theirHunks = hunksOf(base.lines, theirs.lines);
    MergeResult result;
    const auto same = [&result](QStringList lines) {
        if (!lines.isEmpty())
            result.chunks.push_back(chunkOf(MergeChunk::Kind::same, std::move(lines)));
    };
    size_t i = 0;
    size_t j = 0;
    qsizetype at = 0;
    while (i < mineHunks.size() || j < theirHunks.size()) {
        // The next place: the earliest hunk, grown by every hunk of either side that touches it.
        const bool mineFirst = j >= theirHunks.size() || (i < mineHunks.size() && mineHunks[i].start <= theirHunks[j].start);
        const Hunk &next = mineFirst ? mineHunks[i] : theirHunks[j];
        qsizetype start = next.start;
        qsizetype end = next.end;
        std::vector<const Hunk *> mineHere;
        std::vector<const Hunk *> theirsHere;
        for (bool grew = true; grew;) {
            grew = false;
            if (i < mineHunks.size() && touch(mineHunks[i], start, end)) {
                mineHere.push_back(&mineHunks[i]);
                start = std::min(start, mineHunks[i].start);
                end = std::max(end, mineHunks[i].end);
                ++i;
                grew = true;
            }
            if (j < theirHunks.size() && touch(theirHunks[j], start, end)) {
                theirsHere.push_back(&theirHunks[j]);
                start = std::min(start, theirHunks[j].start);
                end = std::max(end, theirHunks[j].end);
                ++j;
                grew = true;
            }
        }
        same(base.lines.mid(at, start - at));
        const QStringList mineLines = applyHunks(base.lines, start, end, mineHere);
        const QStringList theirsLines = applyHunks(base.lines, start, end, theirsHere);
        if (theirsHere.empty()) {
            result.chunks.push_back(chunkOf(MergeChunk::Kind::mine, mineLines));
            ++result.mineChanges;
        } else if (mineHere.empty()) {
            result.chunks.push_back(chunkOf(MergeChunk::Kind::theirs, theirsLines));
            ++result.theirChanges;
        } else if (mineLines == theirsLines) {
            result.chunks.push_back(chunkOf(MergeChunk::Kind::both, mineLines));
        } else if (const auto sections = start == end ? appendedSections(mineLines, theirsLines) : std::nullopt) {
            MergeChunk chunk = chunkOf(MergeChunk::Kind::sections, *sections);
            chunk.mine = mineLines;
            chunk.theirs = theirsLines;
            result.chunks.push_back(std::move(chunk));
            ++result.mineChanges;
            ++result.theirChanges;
        } else {
            // Lines both sides begin or end the place with alike are no part of the choice.
            const qsizetype head = commonHead(mineLines, theirsLines);
            const qsizetype tail = commonTail(mineLines, theirsLines, head);
            if (head > 0)
                result.chunks.push_back(chunkOf(MergeChunk::Kind::both, mineLines.mid(0, head)));
            MergeChunk conflict;
            conflict.kind = MergeChunk::Kind::conflict;
            conflict.mine = mineLines.mid(head, mineLines.size() - head - tail);
            conflict.theirs = theirsLines.mid(head, theirsLines.size() - head - tail);
            result.chunks.push_back(std::move(conflict));
            ++result.conflicts;
            if (tail > 0)
                result.chunks.push_back(chunkOf(MergeChunk::Kind::both, mineLines.mid(mineLines.size() - tail)));
        }
        at = end;
    }
    same(base.lines.mid(at));
    // The final line break follows the side that changed it.
    result.endsWithBreak = base.endsWithBreak;
    // When both sides changed the final break, the user's change wins.
    if (mine.endsWithBreak != base.endsWithBreak)
        result.endsWithBreak = mine.endsWithBreak;
    else if (theirs.endsWithBreak != base.endsWithBreak)
        result.endsWithBreak = theirs.endsWithBreak;
    // When the merge ends with appended sections, the break follows the side that supplied them,
    // since their last line is now the text's last line.
    if (!result.chunks.empty() && result.chunks.back().kind == MergeChunk::Kind::sections)
        result.endsWithBreak = wholeSections(result.chunks.back().theirs) ? theirs.endsWithBreak : mine.endsWithBreak;
    return result;
}

QString markedMergeText(const MergeResult &result)
{
    QStringList lines;
    for (const MergeChunk &chunk : result.chunks) {
        if (chunk.kind != MergeChunk::Kind::conflict) {
            lines << chunk.lines;
            continue;
        }
        // In each conflict, the server's lines come first and the user's second.
        lines << kConflictTheirs << chunk.theirs << kConflictSplit << chunk.mine << kConflictMine;
    }
    const QString text = lines.join(QLatin1Char('\n'));
    // No lines gives empty text, even when endsWithBreak is set.
    return result.endsWithBreak && !lines.isEmpty() ? text + QLatin1Char('\n') : text;
}

} // namespace murvel::client
