#!/usr/bin/env bash
# Installs the Debian and npm packages the project needs, in two sets:
#   scripts/install-deps.sh run   what building and running need (make build, make run)
#   scripts/install-deps.sh       that, plus what the tests, sanitizers, fuzzing and benchmarks add
# Idempotent: packages that are already installed are skipped, apt is not touched when nothing is
# missing, and npm runs only where a lock file is newer than what is installed.
set -euo pipefail
scope=${1:-all}
case "$scope" in run|all) ;; *) echo "usage: $0 [run|all]" >&2; exit 2 ;; esac

# Building and running. The speech libraries are built from source (cmake, ninja) and fetched
# with npm (nodejs); ccache keeps rebuilds short.
run_packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libqt6sql6-sqlite qcoro-qt6-dev
  libhttp-parser-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev
  zlib1g-dev libssl-dev
  ffmpeg yt-dlp unzip xz-utils tar
  nodejs ccache
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs qml6-module-qtquick-templates qml6-module-qtquick-window
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qtcore
  fonts-material-design-icons-iconfont fonts-jetbrains-mono qtkeychain-qt6-dev
)
# Tests (browser tests, fake servers, archives), sanitizers and fuzzing (clang), benchmarks.
test_packages=(
  wrk nginx-light curl python3
  zip chromium
  clang libclang-rt-14-dev
  binutils gnome-keyring dbus dbus-daemon openssl
)

packages=("${run_packages[@]}")
if [ "$scope" = all ]; then packages+=("${test_packages[@]}"); fi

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

# The real speech libraries (cached outside the repository; built once): the speech tests load
# them, and scripts/install-speech-libs.sh copies them into an app folder.
bash "$(dirname "$0")/../tests/stt/fetch_speech_libs.sh"

# The browser libraries the dashboard ships, copied into web/vendor.
bash "$(dirname "$0")/vendor-web-libs.sh"

# The reading font the desktop program builds into its resources.
bash "$(dirname "$0")/fetch-app-fonts.sh"

if [ "$scope" = run ]; then exit 0; fi

# npm packages of the tests (the dashboard's browser tests), from their lock files.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root/tests/web"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
