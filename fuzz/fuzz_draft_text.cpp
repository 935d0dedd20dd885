// A Markdown draft through the idea-file parser and the scorecard and status rewrites.
#include "server/idea_files.h"
#include "server/scorecard.h"
#include "support/fuzz_app.h"

#include <cstdint>

using namespace murvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    const Json record = parseDraftText(QStringLiteral("FUZZ_IDEA.md"), text);
    if (!record.is_object())
        abort();
    // A scorecard value of each JSON kind, taken from the input so the rewrites see odd values.
    const std::string head = fuzz::splitFirstLine(bytes).head.toStdString();
    const Json body = {{"ease", 7}, {"profitability", head}, {"personal_want", 2.5},
                       {"viral", nullptr}, {"utility", true}};
    const QString scored = scoredText(text, body);
    parseDraftText(QStringLiteral("FUZZ_IDEA.md"), scored);
    approvedText(text);
    titleToFilename(text.left(512));
    return 0;
}
