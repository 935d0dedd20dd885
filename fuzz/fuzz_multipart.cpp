// First line: a Content-Type value (the boundary is taken from it); the rest: a multipart body.
#include "server/byte_source.h"
#include "server/multipart.h"
#include "server/upload_handler.h"
#include "support/fuzz_app.h"

#include <cstdint>
#include <stdexcept>

using namespace murvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto input = fuzz::splitFirstLine(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QString contentType = QString::fromUtf8(input.head);
    QString boundary = _extractBoundary(contentType);
    if (boundary.isEmpty())
        boundary = contentType;
    _humanSize(qint64(size) * 1'000'003);
    try {
        _parseMultipart(input.rest, boundary);
        // Every span the streaming splitter reports lies inside the body.
        MemorySource source(input.rest);
        forEachMultipartPart(source, boundary, [&](MultipartSpan &&span) {
            if (span.offset < 0 || span.length < 0 || span.offset + span.length > input.rest.size())
                abort();
        });
    } catch (const std::runtime_error &) {
        // A header block that is not UTF-8 is refused by design.
    }
    return 0;
}
