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
  zlib1g-dev libssl-dev libarchive-dev libsystemd-dev scdoc
  ffmpeg yt-dlp unzip xz-utils tar
  nodejs ccache
  qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs qml6-module-qtquick-templates qml6-module-qtquick-window
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qtcore
  fonts-material-design-icons-iconfont fonts-jetbrains-mono qtkeychain-qt6-dev
)
# Tests (browser tests, fake servers, archives), sanitizers and fuzzing (clang), benchmarks, and
# the checks of the installed files and the Debian package (dpkg-shlibdeps, lintian, appstreamcli,
# desktop-file-validate, systemd-analyze; zstd reads the backups as any user would).
test_packages=(
  wrk nginx-light curl python3
  zip chromium
  clang libclang-rt-14-dev
  binutils gnome-keyring dbus dbus-daemon openssl
  dpkg-dev lintian appstream desktop-file-utils systemd zstd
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
  # Other installs may hold the lock for a while: wait for it rather than fail.
  apt=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  # The package lists are refreshed only when one of the packages is not known yet.
  for p in "${missing[@]}"; do
    if ! apt-cache show "$p" >/dev/null 2>&1; then "${apt[@]}" update -qq; break; fi
  done
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# The real speech libraries (cached outside the repository; built once): the speech tests load
# them, and scripts/install-speech-libs.sh copies them into an app folder.
bash "$(dirname "$0")/../tests/stt/fetch_speech_libs.sh"

# The browser libraries the dashboard ships, copied into web/vendor.
bash "$(dirname "$0")/vendor-web-libs.sh"

# The reading font the desktop program builds into its resources.
bash "$(dirname "$0")/fetch-app-fonts.sh"

if [ "$scope" = run ]; then exit 0; fi

# The browser tests' driver (playwright-core) needs Node.js 20 or newer; Debian 12's own nodejs is
# 18. Building and running need only what Debian ships, so an older Node.js is told, not fatal:
# the browser tests are then skipped (tests/web/CMakeLists.txt says so too).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  cat >&2 <<EOF_NODE
Node.js $(node --version 2>/dev/null || echo "(none)") is too old for the browser tests of the dashboard, which need
Node.js 20 or newer (20 and 22 are supported). Everything else is installed; the browser tests are
skipped until a newer Node.js is installed, for example from NodeSource's Debian repository
(https://github.com/nodesource/distributions: the "nodejs" package of its node_20.x or node_22.x
line), then run scripts/install-deps.sh again.
EOF_NODE
  exit 0
fi

# npm packages of the tests (the dashboard's browser tests), from their lock files.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root/tests/web"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
