#!/usr/bin/env bash
# Runs a command inside a private network and mount namespace where the
# configured target host resolves to 127.0.0.1, port 443 is served by a local
# HTTPS server with a CA made on the spot, and the system CA bundle path holds
# that CA.
# Usage: scripts/serve-in-namespace.sh [--host <name>] <build-dir> <page-file> <command> [args...]
# <build-dir> holds scrap_serve; the host is the one configured there unless
# --host names another (that of a binary built elsewhere, say).
# The command's exit status is the script's.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  host=""
  if [ "${1:-}" = "--host" ]; then
    host=$2
    shift 2
  fi
  build=$(cd "$1" && pwd)
  page=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  shift 2
  if [ -z "$host" ]; then
    host=$(sed -n 's/^SCRAP_TARGET_HOST:STRING=//p' "$build/CMakeCache.txt")
    [ -n "$host" ] || { echo "no SCRAP_TARGET_HOST in $build/CMakeCache.txt" >&2; exit 2; }
  fi
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  ns=(unshare --net --mount --propagation private)
  if [ "$(id -u)" -ne 0 ]; then
    ns=(unshare --user --map-root-user --net --mount --propagation private)
    unshare --user --map-root-user true 2> /dev/null || {
      echo "a user namespace is not allowed here (in a chroot, or by the system's settings): run this as root" >&2
      exit 2
    }
  fi
  exec "${ns[@]}" "$self" --inside "$host" "$build" "$page" "$@"
fi

shift
host=$1 build=$2 page=$3
shift 3

work=$(mktemp -d)
server=""
cleanup() {
  set +e
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up

# Covers folder $1 with a tmpfs that holds what it held, each entry bound back
# from the original (symbolic links copied), so a missing name can be made in
# there while the host's folder stays as it is.
cover_keeping_entries() {
  local dir=$1 names name from fd
  mapfile -d '' names < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\0')
  # Held across the cover: through it the original entries stay reachable.
  exec {fd}< "$dir"
  from=/proc/self/fd/$fd
  mount -t tmpfs -o "size=16m,mode=$(stat -c %a "$dir")" tmpfs "$dir" || return
  for name in "${names[@]}"; do
    if [ -L "$from/$name" ]; then
      ln -s "$(readlink "$from/$name")" "$dir/$name" || return
      continue
    fi
    if [ -d "$from/$name" ]; then mkdir "$dir/$name"; else : > "$dir/$name"; fi || return
    # -c: the source is passed as it is, not resolved to the covered path.
    mount -c --rbind "$from/$name" "$dir/$name" || return
  done
  exec {fd}<&-
}

# Makes $1 exist in this mount namespace, as a folder ($2 = dir) or an empty
# file, for a mount over it; stops with one line where it cannot.
make_mount_point() {
  local path=$1 kind=$2 dir
  exists() { [ -e "$1" ] || [ -L "$1" ]; }
  exists "$path" && return
  dir=$(dirname "$path")
  while ! exists "$dir"; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || { echo "$path is missing, and / cannot be covered to make it" >&2; exit 2; }
  [ -d "$dir" ] || { echo "$path is missing, and $dir is no folder to make it" >&2; exit 2; }
  cover_keeping_entries "$dir" || { echo "$path is missing, and a tmpfs over $dir to make it failed" >&2; exit 2; }
  mkdir -p "$(dirname "$path")"
  if [ "$kind" = dir ]; then mkdir "$path"; else : > "$path"; fi
}

# openssl, its chatter kept back unless it fails.
quiet_openssl() {
  openssl "$@" 2> "$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 2; }
}

# A throw-away CA and a server certificate for the target host.
quiet_openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=scrap demo CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem"
quiet_openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" \
  -keyout "$work/server.key" -out "$work/server.csr"
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n' "$host" > "$work/ext.cnf"
quiet_openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem"

printf '127.0.0.1 %s\n::1 %s\n127.0.0.1 localhost\n' "$host" "$host" > "$work/hosts"
make_mount_point /etc/hosts file
mount --bind "$work/hosts" /etc/hosts
make_mount_point /etc/ssl/certs dir
mount -t tmpfs tmpfs /etc/ssl/certs
cp "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt

"$build/scrap_serve" --cert "$work/server.pem" --key "$work/server.key" --port 443 --file "$page" \
  > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/server.log" 2>/dev/null && break
  sleep 0.05
done

set +e
"$@"
status=$?
set -e
exit "$status"
