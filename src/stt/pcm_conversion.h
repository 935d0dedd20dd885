#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace murvel {

enum class PcmFormat { s16, f32 };

// ffmpeg arguments that decode `source` to 16 kHz mono PCM on standard output.
QStringList pcmConversionArguments(const QString &source, PcmFormat format);

// Runs ffmpeg to its end and returns the whole PCM. Throws StateFailure
// "ffmpeg audio conversion failed: <first 300 characters of standard error>".
QByteArray convertToPcmBlocking(const QString &ffmpeg, const QString &source, PcmFormat format);

} // namespace murvel
