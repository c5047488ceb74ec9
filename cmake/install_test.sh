#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout, then does what the README
# tells a user to do: seal a copy of the installed package (the installed one may not be
# writable) and run one session from it with the installed host.
# Usage: install_test.sh CMAKE BUILD_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 version=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "install failed"; }

for f in bin/talo-host lib/talo/package/A/talo-engine lib/talo/package/B/talo-engine; do
  [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "no executable $f"
done
for f in share/doc/talo/README.md share/doc/talo/CHANGELOG.md share/doc/talo/LICENSE \
    share/doc/talo/copyright share/doc/talo/changelog.gz share/doc/talo/docs/window.png \
    share/man/man1/talo-host.1.gz share/man/man1/talo-trace.1.gz; do
  [ -s "$prefix/$f" ] || fail "no $f"
done
# Nothing but the two engine folders in the package: no manifest, signature or stray file.
listing=$(cd "$prefix/lib/talo/package" && find . | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = ". ./A ./A/talo-engine ./B ./B/talo-engine " ] || fail "package folder holds: $listing"
# The engines are the build's, byte for byte.
for letter in A B; do
  cmp -s "$build/package/$letter/talo-engine" "$prefix/lib/talo/package/$letter/talo-engine" ||
    fail "installed engine $letter differs from the build's"
done
for page in talo-host talo-trace; do
  gzip -dc "$prefix/share/man/man1/$page.1.gz" >"$tmp/$page.1"
  grep -q '^\.TH '"${page^^}"' 1 .*"talo '"$version"'"' "$tmp/$page.1" || fail "manual page $page without version $version"
done
# Only the Debian package carries the lintian overrides.
[ ! -e "$prefix/share/lintian" ] || fail "share/lintian installed outside the Debian package"

copy="$tmp/talo-paquet"
key="$tmp/talo.key"
cp -r "$prefix/lib/talo/package" "$copy"
"$prefix/bin/talo-host" --sceller "$copy" --cle "$key" >"$tmp/seal.out" 2>&1 || { cat "$tmp/seal.out" >&2; fail "sealing failed"; }
[ "$(cat "$tmp/seal.out")" = "paquet scellé : $copy" ] || { cat "$tmp/seal.out" >&2; fail "unexpected sealing output"; }
[ -z "$(cd "$prefix/lib/talo/package" && find . -name 'talo-engine.*')" ] || fail "sealing the copy wrote into the installed package"

"$prefix/bin/talo-host" --paquet "$copy" --cle "$key" </dev/null >"$tmp/session.out" 2>"$tmp/session.err" ||
  { cat "$tmp/session.out" "$tmp/session.err" >&2; fail "the session failed"; }
for line in moteur_actif=B panne=aucune 'actions=1:A,2:B'; do
  grep -qxF -- "$line" "$tmp/session.out" || { cat "$tmp/session.out" >&2; fail "no line $line in the session's output"; }
done
echo "install_test: installed into a temporary prefix, sealed a copy, one session switched to B"
