#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace murvel::client {

// Three-way merge of a draft, line by line: the version an edit started from (the base), the
// user's text (mine) and the server's text now (theirs). A place changed on one side only takes
// that side's lines; a place changed the same way on both sides is taken once; a place changed
// differently on both sides is a conflict the user settles. When both sides only added lines at
// one place and one side's lines are whole "## " sections (a job appending its section while the
// user typed), both are kept, the sections after the other lines.
struct MergeChunk
{
    enum class Kind { same, mine, theirs, both, sections, conflict };
    Kind kind = Kind::same;
    QStringList lines;  // the merged lines; empty for a conflict
    QStringList mine;   // a conflict's sides
    QStringList theirs;
};

struct MergeResult
{
    std::vector<MergeChunk> chunks;
    int conflicts = 0;
    int mineChanges = 0;   // places taken from the user's text
    int theirChanges = 0;  // places taken from the server's text
    bool endsWithBreak = false;
};

MergeResult mergeThreeWays(const QString &base, const QString &mine, const QString &theirs);

// The merged text with every conflict marked: the server's lines and the user's, each under a
// marker line, so nothing of either side is lost and the places are easy to find.
QString markedMergeText(const MergeResult &result);

// The marker lines around a conflict's two sides.
inline const QString kConflictTheirs = QStringLiteral("<<<<<<< on the server");
inline const QString kConflictSplit = QStringLiteral("=======");
inline const QString kConflictMine = QStringLiteral(">>>>>>> yours");

} // namespace murvel::client
