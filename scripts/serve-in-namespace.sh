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
  [ "$(id -u)" -eq 0 ] || ns=(unshare --user --map-root-user --net --mount --propagation private)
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

# A throw-away CA and a server certificate for the target host.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=scrap demo CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n' "$host" > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

printf '127.0.0.1 %s\n::1 %s\n127.0.0.1 localhost\n' "$host" "$host" > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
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
