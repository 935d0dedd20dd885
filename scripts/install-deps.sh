#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent: packages that
# are already installed are skipped, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libqt6sql6-sqlite qcoro-qt6-dev
  libhttp-parser-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev
  zlib1g-dev libssl-dev
  ffmpeg yt-dlp unzip xz-utils tar
  wrk nginx-light curl python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
