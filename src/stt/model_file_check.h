#pragma once
// What a finished model download must be before it takes the model's place.
#include "model_catalog.h"

#include <QString>

namespace murvel {

// Checks the downloaded file of `model` at `path`: a whisper model starts with the ggml header,
// a Vosk model is a zip archive; the exact size and the SHA-256 when the catalog records them.
// Throws StateFailure "The downloaded file is not a speech model: <why>" otherwise.
void checkDownloadedModel(const ModelInfo &model, const QString &path);

} // namespace murvel
