#!/usr/bin/env bash
# The Debian package as a user gets it: builds it from the release build,
# checks its metadata and contents, installs it with dpkg into a fresh root,
# runs the installed binary against the local HTTPS server in a private
# namespace to the full trace, removes it again, and runs lintian on it.
# Usage: tests/package/deb_test.sh   (from anywhere; builds build/release and build/dev)
set -uo pipefail
cd "$(dirname "$0")/../.."

passed=0 failed=0 skipped=0
pass() { echo "ok - $1"; passed=$((passed + 1)); }
fail() {
  echo "FAIL - $1"
  [ -z "${2:-}" ] || sed 's/^/    /' "$2"
  failed=$((failed + 1))
}
skip() { echo "skip - $1"; skipped=$((skipped + 1)); }
finish() {
  echo "package: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
  exit
}
# check <name> <command...>: passes when the command succeeds; its output is shown when it fails.
check() {
  local name=$1
  shift
  if "$@" > "$work/check.log" 2>&1; then pass "$name"; else fail "$name" "$work/check.log"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scripts/setup.sh || exit 2
if ! scripts/setup.sh lintian > "$work/lintian-setup.log" 2>&1; then
  echo "lintian could not be installed here:"
  sed 's/^/    /' "$work/lintian-setup.log"
fi

# The package, from the release build; the server for the run, from the dev build.
if ! cmake --workflow --preset package > "$work/package.log" 2>&1; then
  fail "cmake --workflow --preset package" "$work/package.log"
  finish
fi
cmake --preset dev > /dev/null && cmake --build --preset dev --target scrap_serve > /dev/null || exit 2

cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/release/CMakeCache.txt; }
version=$(cache_value CMAKE_PROJECT_VERSION)
deb_version=$version-$(cache_value SCRAP_DEB_REVISION)
built_host=$(cache_value SCRAP_TARGET_HOST)
arch=$(dpkg --print-architecture)
deb=build/release/scrap_${deb_version}_$arch.deb
[ -f "$deb" ] || { fail "package file $deb"; finish; }
pass "package file $deb"

# Metadata.
field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
  local got
  got=$(field "$1")
  if [ "$got" = "$2" ]; then pass "$1: $2"; else
    printf 'want: %s\ngot:  %s\n' "$2" "$got" > "$work/field.log"
    fail "$1" "$work/field.log"
  fi
}
expect_field Package scrap
expect_field Version "$deb_version"
expect_field Architecture "$arch"
expect_field Recommends ca-certificates
expect_field Section web
expect_field Priority optional
depends=$(field Depends)
# OpenSSL is opened at run time, so only the hand-written entry names it; the
# C library comes from dpkg-shlibdeps, and the C++ run-time is linked in.
check "Depends: $depends" bash -c '
  [[ "$1" == "libssl3 | libssl1.1, "* ]] && [[ "$1" == *"libc6 (>= "* ]] && [[ "$1" != *"libstdc++"* ]] &&
    [[ "$1" != *"libgcc"* ]]' _ "$depends"
check "Maintainer is set" test -n "$(field Maintainer)"
description=$(field Description | tr '\n' ' ' | tr -s ' ')
summary=$(field Description | head -n 1)
check "Description summary: $summary" test "$summary" = "scrape one rental listings page and trace the rule matching"
host=$(printf '%s' "$description" | sed -n 's/.*this package was built for \([^ ]*\)\. *$/\1/p')
check "Description names the host it was built for ($host)" test -n "$host" -a "$host" = "$built_host"

# Contents: exactly these entries, owned by root, with these modes.
dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' > "$work/contents"
cat > "$work/contents.want" <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/scrap
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/scrap/
-rw-r--r-- root/root ./usr/share/doc/scrap/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/scrap/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/scrap/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/scrap
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/scrap.1.gz
EOF
check "contents" diff "$work/contents.want" "$work/contents"

# Install into a fresh root. Its dpkg database is empty, so dependencies are
# forced; the run below shows that the host's libraries satisfy them. Without
# root, a user namespace makes the files' root ownership possible.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(unshare --user --map-root-user)
dpkg_root() { "${as_root[@]}" dpkg --root="$root" --force-depends --force-not-root "$@"; }
check "dpkg --install into a fresh root" dpkg_root --install "$deb"
check "dpkg reports it installed" test "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' scrap)" \
  = "install ok installed $deb_version"
check "man page names version $version" bash -c \
  'zcat "$1/usr/share/man/man1/scrap.1.gz" | head -n 1 | grep -qF "\"scrap $2\""' _ "$root" "$version"
check "changelog.gz is CHANGELOG.md" bash -c 'zcat "$1/usr/share/doc/scrap/changelog.gz" | cmp - CHANGELOG.md' _ "$root"
check "changelog.Debian.gz opens with this version" bash -c \
  'zcat "$1/usr/share/doc/scrap/changelog.Debian.gz" | head -n 1 | grep -qF "scrap ($2) "' _ "$root" "$deb_version"
check "copyright is the project's" cmp "$root/usr/share/doc/scrap/copyright" packaging/copyright

# The installed binary, offline, against the local server in a namespace.
if unshare --net --mount true 2>/dev/null || unshare --user --map-root-user --net --mount true 2>/dev/null; then
  scripts/serve-in-namespace.sh --host "$host" build/dev tests/e2e/fixtures/listing.html "$root/usr/bin/scrap" \
    > "$work/out" 2> "$work/err"
  status=$?
  sed "s/@HOST@/$host/g" tests/e2e/fixtures/listing.out > "$work/out.want"
  check "installed binary: exit status 0 (got $status)" test "$status" -eq 0
  check "installed binary: full trace" diff "$work/out.want" "$work/out"
  check "installed binary: empty standard error" diff /dev/null "$work/err"
else
  skip "installed binary run: network and mount namespaces are not allowed here"
fi

check "dpkg --purge" dpkg_root --purge scrap
(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print) > "$work/left"
check "purge leaves no file behind" diff /dev/null "$work/left"

if lintian --version > /dev/null 2>&1; then
  # Errors, warnings and info tags fail; pedantic ones show (packaging/lintian-overrides
  # gives the reason for each tag it silences). Root gets a warning
  # from lintian itself about running as root, which says nothing of the package.
  lintian --fail-on error,warning,info --display-info --pedantic "$deb" > "$work/lintian.log" 2>&1
  status=$?
  sed 's/running with root privileges is not recommended!//; /^$/d; s/^/    /' "$work/lintian.log"
  check "lintian" test "$status" -eq 0
else
  skip "lintian: not installed (scripts/setup.sh lintian installs it)"
fi
finish
