#!/bin/sh
# Runs a test on its own D-Bus session with a fresh, unlocked GNOME keyring as the Secret Service,
# in a throw-away home folder, so the credential-store paths run for real and the user's own
# keyring is never touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/keyrings" && chmod 700 "$XDG_RUNTIME_DIR"
# The login keyring, made and unlocked at start, is the default collection: nothing asks for a prompt.
printf login > "$XDG_DATA_HOME/keyrings/default"
dbus-run-session -- sh -c '
  printf murvelbox-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  MURVEL_SECRET_SERVICE=1 "$@"' sh "$@"
