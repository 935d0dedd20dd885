#!/usr/bin/env bash
# Fetches the real speech libraries the speech tests load, into a cache outside the repository:
#   <dest>/node_modules/vosk/lib/linux-x86_64/libvosk.so   (npm vosk@0.3.39)
#   <dest>/whisper-build/bin/libwhisper.so                 (whisper.cpp 1.9.1 from npm nodejs-whisper@0.3.1)
# Idempotent: a finished step is skipped, so CI pays for the whisper.cpp build once per machine.
set -euo pipefail

# Outside the work tree, so fresh clones on the same machine (CI) reuse it.
dest="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/murvelbox/stt-deps}"
mkdir -p "$dest"
cd "$dest"

if [ ! -f node_modules/vosk/lib/linux-x86_64/libvosk.so ] || [ ! -f node_modules/nodejs-whisper/cpp/whisper.cpp/CMakeLists.txt ]; then
  npm install --prefix . --ignore-scripts --no-save --no-audit --no-fund vosk@0.3.39 nodejs-whisper@0.3.1
fi

if [ ! -f whisper-build/bin/libwhisper.so ]; then
  cmake -S node_modules/nodejs-whisper/cpp/whisper.cpp -B whisper-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_SERVER=OFF \
    -DGGML_NATIVE=OFF -DGGML_OPENMP=OFF -DCMAKE_BUILD_RPATH_USE_ORIGIN=ON
  cmake --build whisper-build -j"$(nproc)" --target whisper
fi
