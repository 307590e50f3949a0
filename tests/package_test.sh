#!/usr/bin/env bash
# The Debian package's contents (scripts/package.sh): the program in /usr/bin, the
# manual page compressed in /usr/share/man/man1 with the bytes of man/prata.1, the
# license in Debian's copyright format with the text of LICENSE, a changelog, nothing
# else; the control fields name the package, the project's version and the libraries
# the program links. The unpacked program prints its version. Skips without dpkg-deb.
# Usage: package_test.sh DEB VERSION
set -uo pipefail
deb="$1"
version="$2"
here="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: dpkg-deb is not installed"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }

# Every file and directory, as "mode owner path".
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/contents"
sort -k3 >"$work/want" <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/prata
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/prata/
-rw-r--r-- root/root ./usr/share/doc/prata/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/prata/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/prata.1.gz
LIST
cmp -s "$work/want" "$work/contents" ||
  fail "the package holds other files: $(diff "$work/want" "$work/contents")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = prata ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
depends="$(field Depends)"
for library in libc6 libstdc++6; do
  case "$depends" in
    *"$library "*) ;;
    *) fail "Depends does not name $library: $depends" ;;
  esac
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

dpkg-deb -x "$deb" "$work/root"
gzip -dc "$work/root/usr/share/man/man1/prata.1.gz" >"$work/page" 2>/dev/null &&
  cmp -s "$work/page" "$here/man/prata.1" || fail "the compressed manual page is not man/prata.1"
gzip -dc "$work/root/usr/share/doc/prata/changelog.gz" 2>/dev/null | head -1 |
  grep -qx "prata ($version) unstable; urgency=medium" || fail "the changelog does not start with $version"

copyright="$work/root/usr/share/doc/prata/copyright"
head -1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not name its format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) license"
grep -qx 'Copyright: 2026 The prata developers' "$copyright" || fail "the copyright file names no holder"
# The license's terms as they stand in LICENSE, from "Permission" on.
sed -n '/^ Permission/,$p' "$copyright" | sed 's/^ //; s/^\.$//' >"$work/terms"
sed -n '/^Permission/,$p' "$here/LICENSE" >"$work/license"
cmp -s "$work/terms" "$work/license" ||
  fail "the copyright file's terms differ from LICENSE: $(diff "$work/license" "$work/terms")"

got="$("$work/root/usr/bin/prata" --version 2>&1)"
[ "$got" = "prata $version" ] || fail "the packaged program says: $got"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package test passed: $deb"
