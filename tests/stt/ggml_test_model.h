#pragma once
#include <QString>

namespace murvel::test {

// Writes a tiny whisper model in the legacy GGML file format: one encoder and one decoder layer
// of width 8, the English vocabulary size, half-precision weights from a fixed pseudo-random
// sequence. Its
// transcripts are nonsense, but the same for the same audio. Returns false when the file cannot
// be written.
bool writeTinyGgmlModel(const QString &path);

} // namespace murvel::test
