#!/usr/bin/env bash
# Builds the Debian package of the build tree (cpack -G DEB) into a temporary folder and checks it:
# dependencies from dpkg-shlibdeps, the units, desktop files and maintainer scripts inside, and no
# error from lintian. Skipped (exit 77) where dpkg-shlibdeps or lintian is missing.
# Usage: test_debian_package.sh BUILD_DIR
set -euo pipefail
# Pipelines end in `grep >/dev/null`, not `grep -q`: an early exit would cut the writer off
# (SIGPIPE), and pipefail would report that as a missing match.
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > cpack.log 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/*.deb)
[ -f "$deb" ] || fail "no package was written"

fields=$(dpkg-deb --field "$deb")
echo "$fields"
depends=$(dpkg-deb --field "$deb" Depends)
# From the libraries the programs link (dpkg-shlibdeps), and what postinst uses.
for package in libqt6core6 libqt6network6 libqt6quick6 libsqlite3-0 libarchive13 adduser; do
  echo "$depends" | grep "\b$package\b" >/dev/null || fail "Depends lacks $package"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for file in ./usr/bin/murvelbox ./usr/bin/murvelbox-server ./usr/share/murvelbox/assets/web/dashboard.html \
    ./lib/systemd/system/murvelbox-server.service ./usr/lib/systemd/user/murvelbox-server.service \
    ./usr/share/applications/org.murvelbox.Murvelbox.desktop ./usr/share/metainfo/org.murvelbox.Murvelbox.metainfo.xml \
    ./usr/share/man/man1/murvelbox-server.1.gz ./usr/share/doc/murvelbox/copyright ./usr/share/doc/murvelbox/changelog.Debian.gz; do
  echo "$contents" | grep -x "$file" >/dev/null || fail "the package lacks $file"
done

dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -x "./postinst" >/dev/null || fail "no postinst"
dpkg-deb --info "$deb" postinst | grep "adduser --system" >/dev/null || fail "postinst does not create the murvelbox user"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/murvelbox-server.service \
  | grep -x "ExecStart=/usr/bin/murvelbox-server --app-dir %S/murvelbox" >/dev/null || fail "the system unit does not start /usr/bin/murvelbox-server"

# Errors fail the test; warnings are shown for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"
echo "built and checked $(basename "$deb")"
