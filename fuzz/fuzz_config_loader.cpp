// Bytes as the configuration file: load, the typed getters, the display copy and the data layout.
#include "server/app_config.h"
#include "support/fuzz_app.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <functional>
#include <stdexcept>

using namespace murvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString dir = fuzz::scratchDir();
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(QStringLiteral("murvelbox_config.json")));
    if (!file.open(QIODevice::WriteOnly))
        abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    AppConfig config(dir);
    try {
        config.load();
    } catch (const std::runtime_error &) {
        return 0; // a "server" that is not an object is refused by design
    }
    // A value of the wrong type is refused with ConfigTypeError where its getter is called;
    // nothing else may escape.
    const std::function<void()> getters[] = {
        [&] { config.port(); }, [&] { config.bind(); }, [&] { config.authToken(); }, [&] { config.mediaStoragePath(); },
        [&] { config.whisperModel(); }, [&] { config.ytdlpQuality(); }, [&] { config.ytdlpExtractAudio(); },
        [&] { config.autoTranscribe(); }, [&] { config.autoSummarize(); }, [&] { config.aiConfig(); },
        [&] { config.mode(); }, [&] { config.dataDir(); }, [&] { config.syncInterval(); },
        [&] { config.syncConflictMode(); }, [&] { config.initialAdminPassword(); },
        [&] { config.safeData(); }, [&] { DataLayout::compute(config, dir); },
    };
    for (const auto &getter : getters) {
        try {
            getter();
        } catch (const ConfigTypeError &) {
        }
    }
    return 0;
}
