#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the installed files with their validators,
# then moves the prefix elsewhere and runs the installed server from there: it answers and
# serves the dashboard from the installed assets.
# Usage: test_install_prefix.sh BUILD_DIR
set -euo pipefail
# Pipelines end in `grep >/dev/null`, not `grep -q`: an early exit would cut the writer off
# (SIGPIPE), and pipefail would report that as a missing match.
build=$(cd "$1" && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
app_id=org.murvelbox.Murvelbox

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install"; }

for file in bin/murvelbox bin/murvelbox-server \
    share/murvelbox/assets/web/dashboard.html \
    share/applications/$app_id.desktop \
    share/icons/hicolor/scalable/apps/$app_id.svg \
    share/icons/hicolor/256x256/apps/$app_id.png \
    share/metainfo/$app_id.metainfo.xml \
    share/man/man1/murvelbox.1.gz share/man/man1/murvelbox-server.1.gz \
    lib/systemd/system/murvelbox-server.service lib/systemd/user/murvelbox-server.service \
    share/doc/murvelbox/copyright; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/murvelbox-server" ] || fail "murvelbox-server is not executable"
file "$prefix/share/icons/hicolor/256x256/apps/$app_id.png" | grep "256 x 256" >/dev/null || fail "the PNG icon is not 256 px"
for page in murvelbox murvelbox-server; do
  zcat "$prefix/share/man/man1/$page.1.gz" | grep '^\.TH "\?'"$page" >/dev/null || fail "$page.1 is not a manual page"
done
grep -qx "ExecStart=$prefix/bin/murvelbox-server --app-dir %S/murvelbox" "$prefix/lib/systemd/system/murvelbox-server.service" \
  || fail "the system unit does not start the installed server"

# The validators, where installed.
validated=()
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop-file-validate"
  validated+=(desktop-file-validate)
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
  validated+=(appstreamcli)
fi
if command -v systemd-analyze >/dev/null; then
  # Offline: the units are read from the prefix, the service user need not exist here. verify
  # answers 0 even for a line it ignores, so anything it says counts as a failure.
  verify_unit() {
    local said
    said=$(XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}" systemd-analyze "$@" --man=no 2>&1) || fail "systemd-analyze $*: $said"
    [ -z "$said" ] || fail "systemd-analyze $*: $said"
  }
  verify_unit verify "$prefix/lib/systemd/system/murvelbox-server.service"
  verify_unit --user verify "$prefix/lib/systemd/user/murvelbox-server.service"
  validated+=(systemd-analyze)
fi
echo "validated with: ${validated[*]:-(no validator installed)}"

# A relocated prefix works: the programs find their assets relative to themselves. A marker in
# the installed dashboard shows the page comes from there and not from the build tree.
mv "$prefix" "$work/moved"
prefix="$work/moved"
echo "<!-- installed copy -->" >> "$prefix/share/murvelbox/assets/web/dashboard.html"
QT_QPA_PLATFORM=offscreen "$prefix/bin/murvelbox" --version | grep Murvelbox >/dev/null || fail "the installed desktop program does not run"

app="$work/app"
mkdir -p "$app"
printf '{"server": {"port": 0, "bind": "127.0.0.1"}}\n' > "$app/murvelbox_config.json"
"$prefix/bin/murvelbox-server" --app-dir "$app" --no-mdns > "$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$work/server.log" | head -n1)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; fail "the installed server stopped"; }
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the installed server did not start"; }
curl -sf "http://127.0.0.1:$port/api/ping" > "$work/ping" || fail "no answer to /api/ping"
curl -sf "http://127.0.0.1:$port/" > "$work/page" || fail "no dashboard page"
cmp -s "$work/page" "$prefix/share/murvelbox/assets/web/dashboard.html" || fail "the dashboard page is not the installed one"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the installed server did not stop cleanly on SIGTERM"
server_pid=""
echo "installed into a prefix, relocated, served the dashboard from $prefix/share/murvelbox"
