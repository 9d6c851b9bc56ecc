#!/usr/bin/env bash
# Installs the app's Debian package into a fresh Debian 12 root and checks the
# installed copy there: lintian, the desktop entry, the launch-link handler, the
# MIME and icon caches, a Connect link opened with xdg-open starting the app (its
# window under Xvfb, a screenshot), the self-update staying a release check, and a
# purge leaving the root as it was. Then the vendor's repository: published with
# scripts/publish-repo on loopback, the package installed and upgraded from it by
# apt and by unattended-upgrades with nothing but the package's own source and key,
# and a repository signed by another key refused. Runs as root (debootstrap, chroot).
#
# The package is built with its console at a demo console on loopback
# (LUNVO_PACKAGE_E2E_PORT, default 27633), so the link opens a live session page,
# and its repository at http://127.0.0.1:LUNVO_PACKAGE_REPO_PORT/ (default 27634),
# signed by a key made for this run.
# Everything lives in build-package-test/: the build, the root, downloaded .debs
# (kept between runs), logs; the screenshot goes to artifacts/package-installed.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "test-package: needs root (debootstrap and chroot)" >&2; exit 1; }

# The root's mounts stay private to this run and vanish with it, whatever happens.
if [ -z "${LUNVO_PACKAGE_NS:-}" ]; then
  exec env LUNVO_PACKAGE_NS=1 unshare --mount --propagation private "$0" "$@"
fi

src=$PWD
work=$src/build-package-test
root=$work/root
port=${LUNVO_PACKAGE_E2E_PORT:-27633}
repo_port=${LUNVO_PACKAGE_REPO_PORT:-27634}
shot=$src/artifacts/package-installed.png
mkdir -p "$work/debs" "$work/archives" "$src/artifacts"
say() { echo "test-package: $*"; }
failures=0
check() {  # check "what" command...: runs the command, counts a failure
  local what=$1; shift
  if "$@"; then say "ok: $what"; else say "FAIL: $what"; failures=$((failures + 1)); fi
}

# 1. Throwaway signing keys (the vendor's and another), the package with the
# vendor's repository, and the demo console its links point at.
keys=$work/keys
stop_agents() { local who; for who in vendor other; do gpgconf --homedir "$keys/$who" --kill gpg-agent 2>/dev/null || true; done; }
stop_agents
rm -rf "$keys" && mkdir -m 700 -p "$keys/vendor" "$keys/other"
for who in vendor other; do
  GNUPGHOME=$keys/$who gpg --batch --quiet --passphrase '' --quick-gen-key "Lunvo test $who <$who@lunvo.example>" ed25519 sign 1d
  GNUPGHOME=$keys/$who gpg --batch --armor --export-secret-keys >"$keys/$who-secret.asc"
  GNUPGHOME=$keys/$who gpg --batch --export >"$keys/$who-public.gpg"
done
stop_agents  # the keys are in files from here on; nothing of this run stays behind
repo_url=http://127.0.0.1:$repo_port/
deb=$(LUNVO_PACKAGE_BUILD=build-package-test scripts/package \
  -DLUNVO_CONSOLE_URL="http://127.0.0.1:$port" -DLUNVO_APT_URL="$repo_url" -DLUNVO_APT_KEY="$keys/vendor-public.gpg" | tail -n1)
cmake --build "$work" -j"$(nproc)" --target lunvo-demo-console >/dev/null
name=$(dpkg-deb -f "$deb" Package)
say "package $(basename "$deb")"
check "the package holds its repository's source, key and unattended-upgrades snippet" \
  env LUNVO_VERSION="V$(dpkg-deb -f "$deb" Version)" LUNVO_PACKAGE_NAME="$name" LUNVO_APT_URL="$repo_url" \
  tests/package/contents.sh "$work"

# 2. A fresh Debian 12 root from this machine's own Debian sources.
sources() {  # one "deb URI SUITE COMPONENTS" line per bookworm suite the machine uses
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 ~ /^bookworm/'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && awk -v RS= -F'\n' '{
      delete v
      for (i = 1; i <= NF; i++) if (match($i, /^[A-Za-z-]+:/)) v[substr($i, 1, RLENGTH - 1)] = substr($i, RLENGTH + 2)
      if (v["Types"] !~ /(^| )deb( |$)/ || v["Enabled"] == "no") next
      n = split(v["URIs"], uris, " "); m = split(v["Suites"], suites, " ")
      for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
        if (suites[b] ~ /^bookworm/) print "deb", uris[a], suites[b], v["Components"]
    }' "$f"
  done
}
lines=$(sources | sort -u)
mirror=$(awk '$3 == "bookworm" {print $2; exit}' <<<"$lines")
[ -n "$mirror" ] || { say "no Debian 12 (bookworm) source in this machine's apt sources"; exit 1; }
if findmnt -rn -o TARGET | grep -q "^$root"; then say "$root is still mounted"; exit 1; fi
rm -rf --one-file-system "$root"
say "debootstrap (minbase) into $root"
debootstrap --variant=minbase --cache-dir="$work/debs" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; exit 1; }
echo "$lines" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

# The root is a mount point of its own (WebKit's sandbox needs that), with the
# kernel's file systems and the package downloads of earlier runs.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount --bind "$work/archives" "$root/var/cache/apt/archives"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
apt_get() { in_root apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }; }
: >"$work/apt.log"

# 3. What a desktop brings (the menu and MIME tools), the checker, then the package
# with its dependencies and recommendations as apt installs them.
say "installing the package and its dependencies in the root"
apt_get update
apt_get install desktop-file-utils xdg-utils dbus lintian unattended-upgrades
cp "$deb" "$root/tmp/"
debpath=/tmp/$(basename "$deb")
apt_get install "$debpath"

# What the root holds without the package (its dependencies stay): every path, and
# the caches that the triggers rewrite.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./tmp -o -path ./root -o -path ./run -o -path ./var/cache \
      -o -path ./var/log -o -path ./var/lib/dpkg -o -path ./var/lib/apt \) -prune -o -print | sort
   md5sum usr/share/applications/mimeinfo.cache usr/share/icons/hicolor/icon-theme.cache)
}
in_root dpkg --purge "$name" >>"$work/apt.log"
snapshot >"$work/before.txt"

# 4. Installed: the triggers refreshed the caches, lintian, desktop entry, handler.
in_root dpkg -i "$debpath" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; exit 1; }
check "the MIME cache names the entry for launch links" \
  grep -qx 'x-scheme-handler/lunvoremoteviewer=com.lunvo.Remote.desktop;' "$root/usr/share/applications/mimeinfo.cache"
check "the hicolor icon cache holds the icon" grep -qa 'com\.lunvo\.Remote' "$root/usr/share/icons/hicolor/icon-theme.cache"
in_root lintian --fail-on error --no-tag-display-limit "$debpath" >"$work/lintian.txt" 2>&1 && lint=0 || lint=$?
sed 's/^/  lintian: /' "$work/lintian.txt"
check "lintian reports no errors" test "$lint" -eq 0
check "desktop-file-validate passes" in_root desktop-file-validate /usr/share/applications/com.lunvo.Remote.desktop
handler=$(in_root xdg-mime query default x-scheme-handler/lunvoremoteviewer)
check "xdg-mime names com.lunvo.Remote.desktop (got: $handler)" test "$handler" = com.lunvo.Remote.desktop

# 5. A Connect link opened with xdg-open starts the installed app on a virtual
# display, whose session page connects; the self-update offered a newer release
# only logs that this is no app bundle.
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -- "$p" 2>/dev/null || true; done
  # Whatever still runs inside the root was started by this run.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  return 0
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
"$work/demo/lunvo-demo-console" --port "$port" --sessions 1 --chat-every 0 --release V99.0.0 \
  >"$work/console.out" 2>"$work/console.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening' "$work/console.out" 2>/dev/null && break; sleep 0.1; done
session=$(curl -fsS "http://127.0.0.1:$port/demo/sessions")
code=$(python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["code"])' <<<"$session")
launch=$(python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["launch"])' <<<"$session")
: >"$work/app.log"
setsid chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$display" \
  dbus-run-session -- xdg-open "$launch" >"$work/app.log" 2>&1 &
pids+=(-$!)
wid=$(DISPLAY=$display timeout 90 xdotool search --sync --onlyvisible --name "Lunvo Remote" | head -n1 || true)
check "xdg-open of a Connect link starts the installed app" test -n "$wid"
status=""
for _ in $(seq 120); do
  status=$(curl -fsS "http://127.0.0.1:$port/demo/sessions/$code" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["status"])' || true)
  [ "$status" = connected ] && break
  sleep 0.5
done
check "the link's session page connects in a tab (status: $status)" test "$status" = connected
for _ in $(seq 120); do grep -q 'update: ' "$work/app.log" && break; sleep 0.5; done
check "the release check leaves V99.0.0 to the package manager" \
  grep -q 'update: version V99.0.0 is available; the package manager installs it$' "$work/app.log"
check "nothing is downloaded or installed" bash -c "! grep -q -e 'updating ' -e 'not running from an app bundle' '$work/app.log'"
if [ -n "$wid" ]; then
  # The screen as shown, cut to the window (a capture of the window alone can be
  # stale where GTK draws with GL). Drawing lags behind the page on a busy machine:
  # wait until the middle of the window shows the session's blue remote desktop
  # instead of the dark empty page.
  for _ in $(seq 60); do
    eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$wid")"
    DISPLAY=$display import -window root -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$shot"
    mean=$(convert "$shot" -gravity center -crop 50%x50%+0+0 -format '%[fx:mean]' info:)
    awk -v m="$mean" 'BEGIN { exit !(m > 0.2) }' && break
    sleep 1
  done
  check "the window shows the session (screenshot: $shot)" awk -v m="$mean" 'BEGIN { exit !(m > 0.2) }'
fi
cleanup
pids=()
sed 's/^/  app: /' "$work/app.log" | grep -v -e 'dbus-daemon\[' | head -n 40

# 6. Purged: the root is as it was before the install, caches included.
in_root dpkg --purge "$name" >>"$work/apt.log"
snapshot >"$work/after.txt"
check "purging leaves the root as it was" diff "$work/before.txt" "$work/after.txt"

# 7. The vendor's repository on loopback, published with the vendor's key. The root
# knows it only through the package's own source file and keyring, put in place
# as a technician would before the first install.
repo=$work/repo
rm -rf "$repo"
# Versions B to D: the package with a higher version and nothing else changed.
bump() {  # bump VERSION: a copy of the package as VERSION, its path printed
  local dir=$work/bump-$1 out=$work/${name}_$1_$(dpkg-deb -f "$deb" Architecture).deb
  rm -rf "$dir" && dpkg-deb -R "$deb" "$dir"
  sed -i "s/^Version: .*/Version: $1/" "$dir/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$dir" "$out" >/dev/null && rm -rf "$dir" && echo "$out"
}
version_a=$(dpkg-deb -f "$deb" Version)
deb_b=$(bump "$version_a.1") deb_c=$(bump "$version_a.2") deb_d=$(bump "$version_a.3")
publish() {  # publish KEY DEB...
  local key=$1; shift
  scripts/publish-repo --key "$keys/$key-secret.asc" --out "$repo" "$@" >>"$work/publish.log" 2>&1 ||
    { cat "$work/publish.log"; exit 1; }
}
installed() { in_root dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true; }
publish vendor "$deb"
python3 -m http.server --bind 127.0.0.1 --directory "$repo" "$repo_port" >"$work/repo-server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -fsS -o /dev/null "$repo_url/dists/stable/InRelease" && break; sleep 0.1; done
extracted=$work/extracted
rm -rf "$extracted" && dpkg-deb -x "$deb" "$extracted"
cp "$extracted/etc/apt/sources.list.d/$name.sources" "$root/etc/apt/sources.list.d/"
cp "$extracted/usr/share/keyrings/$name-archive-keyring.gpg" "$root/usr/share/keyrings/"
apt_get update
apt_get install "$name"
check "apt installs $version_a from the repository" test "$(installed)" = "$version_a"
in_root apt-cache policy "$name" >"$work/policy.txt"
check "its source file is the package's own conffile, unchanged" \
  cmp -s "$extracted/etc/apt/sources.list.d/$name.sources" "$root/etc/apt/sources.list.d/$name.sources"

publish vendor "$deb_b"
apt_get update
apt_get upgrade
check "apt-get upgrade installs $(dpkg-deb -f "$deb_b" Version)" test "$(installed)" = "$(dpkg-deb -f "$deb_b" Version)"

# unattended-upgrades takes the vendor's origin only through the package's snippet.
publish vendor "$deb_c"
apt_get update
snippet=$root/etc/apt/apt.conf.d/52$name-unattended-upgrades
mv "$snippet" "$work/snippet"
in_root unattended-upgrade -v >"$work/unattended-without.log" 2>&1 || true
check "without the snippet unattended-upgrade leaves the app as it is" test "$(installed)" = "$(dpkg-deb -f "$deb_b" Version)"
mv "$work/snippet" "$snippet"
in_root unattended-upgrade -v >"$work/unattended.log" 2>&1 || { tail -n 30 "$work/unattended.log"; }
check "unattended-upgrade with the package's snippet installs $(dpkg-deb -f "$deb_c" Version)" \
  test "$(installed)" = "$(dpkg-deb -f "$deb_c" Version)"

# The repository re-signed by another key: apt refuses its indexes.
publish other "$deb_d"
in_root apt-get update >"$work/other-key.log" 2>&1 || true
check "apt refuses the repository signed by another key" grep -q -e NO_PUBKEY -e 'is not signed' "$work/other-key.log"
in_root apt-get -y upgrade >>"$work/other-key.log" 2>&1 || true
check "nothing from it is installed" test "$(installed)" = "$(dpkg-deb -f "$deb_c" Version)"
cleanup
pids=()

[ "$failures" -eq 0 ] && say "all checks passed" || say "$failures check(s) failed"
[ "$failures" -eq 0 ]
