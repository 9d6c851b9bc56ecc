#!/usr/bin/env bash
# Makes the .deb of a build (CPack, into a temporary folder) and checks what it holds.
# Usage: contents.sh BUILD_DIR, with LUNVO_VERSION and LUNVO_PACKAGE_NAME set, and
# LUNVO_APT_URL and LUNVO_APT_SUITE as the build has them (an empty URL: a build
# without the vendor's repository, whose package ships no APT source).
set -euo pipefail
build=$1
name=$LUNVO_PACKAGE_NAME
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/*.deb)
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields: name, the version without its V, libraries of the binary and the
# media plugins WebKit loads at run time, a notification service recommended.
[ "$(field Package)" = "$name" ] || bad "Package is $(field Package)"
[ "$(field Version)" = "${LUNVO_VERSION#[Vv]}" ] || bad "Version is $(field Version) for $LUNVO_VERSION"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || bad "Architecture is $(field Architecture)"
depends=", $(field Depends),"
for dep in libc6 libgtk-4-1 libwebkitgtk-6.0-4 libcurl4 libssl3 gstreamer1.0-libav \
    gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-gl; do
  [[ $depends =~ [,\ ]$dep[\ ,] ]] || bad "Depends lacks $dep: $depends"
done
[ "$(field Recommends)" = "notification-daemon" ] || bad "Recommends is $(field Recommends)"

# Exactly these files, owned by root, with the usual modes.
icons=/usr/share/icons/hicolor
expected=(
  "-rwxr-xr-x /usr/bin/lunvo-remote"
  "-rw-r--r-- /usr/lib/lunvo-remote/web-process/lunvo-requests.so"
  "-rw-r--r-- /usr/share/applications/com.lunvo.Remote.desktop"
  "-rw-r--r-- /usr/share/doc/$name/changelog.gz"
  "-rw-r--r-- /usr/share/doc/$name/copyright"
  "-rw-r--r-- /usr/share/locale/de/LC_MESSAGES/lunvo-remote.mo"
  "-rw-r--r-- /usr/share/man/man1/lunvo-remote.1.gz"
  "-rw-r--r-- /usr/share/metainfo/com.lunvo.Remote.metainfo.xml"
  "-rw-r--r-- $icons/scalable/apps/com.lunvo.Remote.svg"
)
apt_url=${LUNVO_APT_URL:-}
sources=/etc/apt/sources.list.d/$name.sources
snippet=/etc/apt/apt.conf.d/52$name-unattended-upgrades
keyring=/usr/share/keyrings/$name-archive-keyring.gpg
if [ -n "$apt_url" ]; then
  expected+=("-rw-r--r-- $sources" "-rw-r--r-- $snippet" "-rw-r--r-- $keyring"
    "-rw-r--r-- /usr/share/lintian/overrides/$name")
fi
sizes=(16 22 24 32 48 64 128 256 512)
for s in "${sizes[@]}"; do expected+=("-rw-r--r-- $icons/${s}x$s/apps/com.lunvo.Remote.png"); done
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $1, $6}' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$want" ] || bad "files differ:
$(diff <(echo "$want") <(echo "$actual"))"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] || bad "owners: $owners"
dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $1}' | sort -u)
[ "$dirs" = "drwxr-xr-x" ] || bad "directory modes: $dirs"

# Each icon is a PNG of its folder's size; the binary carries no debug sections;
# the changelog names this version.
dpkg-deb -x "$deb" "$tmp/root"
for s in "${sizes[@]}"; do
  png=$tmp/root$icons/${s}x$s/apps/com.lunvo.Remote.png
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$(head -c8 "$png" | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] && [ "$w x $h" = "$s x $s" ] ||
    bad "icon ${s}x$s is ${w}x$h"
done
for elf in /usr/bin/lunvo-remote /usr/lib/lunvo-remote/web-process/lunvo-requests.so; do
  ! readelf -S "$tmp/root$elf" | grep -q '\.debug_' || bad "$elf is not stripped"
done
# The repository's files: both under /etc are conffiles; the source names the URL
# and the shipped keyring, which holds public keys alone.
dpkg-deb -e "$deb" "$tmp/control"
mkdir -m 700 "$tmp/gnupg"
conffiles=$(cat "$tmp/control/conffiles" 2>/dev/null || true)
if [ -n "$apt_url" ]; then
  [ "$conffiles" = "$sources
$snippet" ] || bad "conffiles: $conffiles"
  want_sources="Types: deb
URIs: $apt_url
Suites: ${LUNVO_APT_SUITE:-stable}
Components: main
Signed-By: $keyring"
  [ "$(grep -v '^#' "$tmp/root$sources")" = "$want_sources" ] || bad "the source reads: $(cat "$tmp/root$sources")"
  grep -q '^Unattended-Upgrade::Origins-Pattern {$' "$tmp/root$snippet" &&
    [ "$(grep -c '"origin=' "$tmp/root$snippet")" = 1 ] || bad "the unattended-upgrades snippet reads: $(cat "$tmp/root$snippet")"
  keys=$(GNUPGHOME=$tmp/gnupg gpg --batch --with-colons --show-keys "$tmp/root$keyring" 2>/dev/null | cut -d: -f1 | sort -u | tr '\n' ' ')
  [[ $keys == *pub* && $keys != *sec* && $keys != *ssb* ]] || bad "the keyring holds: $keys"
else
  [ -z "$conffiles" ] || bad "conffiles in a package without a repository: $conffiles"
fi
# The German catalogue answers for the app's text domain where the program finds it
# (share/locale beside its bin/).
said=$(LC_ALL=C.UTF-8 LANGUAGE=de TEXTDOMAINDIR=$tmp/root/usr/share/locale gettext -d lunvo-remote "Session")
[ "$said" = "Sitzung" ] || bad "the German catalogue says: $said"
head=$(zcat "$tmp/root/usr/share/doc/$name/changelog.gz" | head -n1)
[ "$head" = "$name (${LUNVO_VERSION#[Vv]}) stable; urgency=medium" ] || bad "changelog starts: $head"

[ $fail -eq 0 ] && echo "package contents: $(basename "$deb") as expected"
exit $fail
