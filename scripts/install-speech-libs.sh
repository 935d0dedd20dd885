#!/usr/bin/env bash
# Puts the speech libraries where the server's speech service looks for them: the app folder.
# libwhisper.so is built from the whisper.cpp source the speech tests build, and libvosk.so comes
# from Vosk's npm package; both are cached in ~/.cache/murvelbox/stt-deps by
# tests/stt/fetch_speech_libs.sh. libwhisper.so loads its ggml libraries from beside itself, so
# they are copied too. Idempotent: files already in place and not older are left alone.
# Usage: scripts/install-speech-libs.sh APP_DIR
set -euo pipefail
app_dir=${1:?usage: scripts/install-speech-libs.sh APP_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/murvelbox/stt-deps"

bash "$root/tests/stt/fetch_speech_libs.sh" "$cache"

mkdir -p "$app_dir"
cp -a -u "$cache"/whisper-build/bin/*.so* "$app_dir"/
vosk="$cache/node_modules/vosk/lib/linux-$(uname -m)/libvosk.so"
if [ -f "$vosk" ]; then
  cp -a -u "$vosk" "$app_dir"/
else
  echo "Vosk ships no library for linux-$(uname -m); whisper.cpp alone will transcribe." >&2
fi
echo "Speech libraries are in $app_dir; download a model in the dashboard's Status view to transcribe."
