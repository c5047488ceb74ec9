#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder and checks it as a Debian
# packager would: lintian reports no error and no warning; the installed programs carry the
# hardening (PIE, RELRO bound at start-up, stack protector, fortified libc calls); and, in a
# dpkg root of its own, the package installs, its host seals the installed package folder in
# place and runs a session from it as root may, and a purge leaves nothing behind.
# Usage: package_test.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
# run LOG COMMAND...: COMMAND's output goes to LOG, shown only if it fails.
run() {
  local log=$1; shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

command -v lintian >/dev/null || fail "lintian is missing: scripts/bootstrap test installs it"

run "$tmp/cpack.log" "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/out"
deb="$tmp/out/talo_${version}_amd64.deb"
[ -f "$deb" ] || { cat "$tmp/cpack.log" >&2; fail "no $deb"; }

# lintian prints its tags on standard output; errors and warnings make it fail.
lintian --fail-on error,warning "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" ||
  { cat "$tmp/lintian.out" "$tmp/lintian.err" >&2; fail "lintian reports errors or warnings"; }

root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The private database holds none of the libraries the package depends on; this system has
# them. The maintainer script runs without chroot, under DPKG_ROOT. Run by another user than
# root, dpkg installs the files as that user's, who then owns the folder as root would.
dpkg_root() {
  dpkg --root="$root" --log="$tmp/dpkg.log" --force-script-chrootless --force-depends --force-not-root "$@"
}
run "$tmp/install.log" dpkg_root --install "$deb"

# Each installed program, and what of its ELF shows each hardening flag.
programs=(usr/bin/talo-host usr/bin/talo-trace usr/lib/talo/package/A/talo-engine usr/lib/talo/package/B/talo-engine)
for program in "${programs[@]}"; do
  file="$root/$program"
  header=$(readelf -hW "$file") segments=$(readelf -lW "$file") dynamic=$(readelf -dW "$file")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q 'Type: *DYN' <<<"$header" || fail "$program: not position-independent"
  grep -Eq '\(FLAGS_1\).* PIE' <<<"$dynamic" || fail "$program: not linked as PIE"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program: no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[: ]NOW' <<<"$dynamic" || fail "$program: not bound at start-up (BIND_NOW)"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
  grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$symbols" || fail "$program: no fortified libc call"
done

# What root may do although the manual page advises a copy: seal the installed folder in place.
package="$root/usr/lib/talo/package"
key="$tmp/talo.key"
run "$tmp/seal.log" "$root/usr/bin/talo-host" --sceller "$package" --cle "$key"
sealed=$(cd "$package" && find . -name 'talo-engine.*' | LC_ALL=C sort | tr '\n' ' ')
[ "$sealed" = "./A/talo-engine.manifest ./A/talo-engine.sig ./B/talo-engine.manifest ./B/talo-engine.sig " ] ||
  fail "sealing the installed folder wrote: $sealed"
"$root/usr/bin/talo-host" --paquet "$package" --cle "$key" </dev/null >"$tmp/session.out" 2>"$tmp/session.err" ||
  { cat "$tmp/session.out" "$tmp/session.err" >&2; fail "the session from the installed package failed"; }
grep -qxF moteur_actif=B "$tmp/session.out" || { cat "$tmp/session.out" >&2; fail "the session did not switch to B"; }

run "$tmp/purge.log" dpkg_root --purge talo
grep -q 'while removing' "$tmp/purge.log" && { cat "$tmp/purge.log" >&2; fail "dpkg warned at the purge"; }
left=$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print | LC_ALL=C sort | tr '\n' ' ')
[ -z "$left" ] || fail "the purge left: $left"
echo "package_test: lintian clean, hardened programs, installed, sealed in place, purged without a trace"
