#!/usr/bin/env bash
# Installs every Debian package and npm package the project builds, tests and runs with.
# Idempotent: packages that are already installed are skipped, apt is not touched when nothing is
# missing, and npm runs only where a lock file is newer than what is installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libqt6sql6-sqlite qcoro-qt6-dev
  libhttp-parser-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev
  zlib1g-dev libssl-dev
  ffmpeg yt-dlp unzip xz-utils tar
  wrk nginx-light curl python3
  nodejs zip chromium openssl
  clang libclang-rt-14-dev ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The real speech libraries the speech tests load (cached outside the repository; built once).
bash "$(dirname "$0")/../tests/stt/fetch_speech_libs.sh"

# The browser libraries the dashboard ships, copied into web/vendor.
bash "$(dirname "$0")/vendor-web-libs.sh"

# npm packages of the tests (the dashboard's browser tests), from their lock files.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root/tests/web"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
