#!/usr/bin/env bash
# CI stage: the TLS, fetch and end-to-end tests of the dev build under a
# restrictive system OpenSSL configuration, as distributions' crypto policies
# write it: no DHE key exchange, security level 2, elliptic curve groups only.
# First shows that the library takes the file (a handshake between two
# openssl commands agrees on its first group) and that it reaches the program
# the end-to-end tests run in their namespace (the file with every protocol
# turned off makes that run fail the handshake).
# Usage: .ci/openssl-policy.sh   (after scripts/test.sh made build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

policy() {
  cat <<EOF
openssl_conf = openssl_init

[openssl_init]
ssl_conf = ssl_configuration

[ssl_configuration]
system_default = system_default_settings

[system_default_settings]
CipherString = DEFAULT:!kDHE@SECLEVEL=2
Groups = P-384:P-521:P-256:X25519
$1
EOF
}
policy "" > "$work/policy.cnf"
policy "Protocol = -ALL" > "$work/no-protocols.cnf"

echo "== the library takes the configuration"
# Its own network namespace, so the fixed port is free.
OPENSSL_CONF=$work/policy.cnf unshare --net bash -euo pipefail -c '
  ip link set lo up
  certs=build/dev/certs
  openssl s_server -quiet -naccept 1 -accept 127.0.0.1:4433 -cert "$certs/server.pem" -key "$certs/leaf.key" \
    > /dev/null 2>&1 < /dev/null &
  server=$!
  trap "kill $server 2> /dev/null || true" EXIT
  for _ in $(seq 50); do
    grep -q " 127.0.0.1:4433 " <(ss -ltn) && break
    sleep 0.1
  done
  openssl s_client -connect 127.0.0.1:4433 -CAfile "$certs/ca.pem" < /dev/null > "$1" 2>&1
' _ "$work/handshake.log"
grep -E "^New, |Temp Key|group:" "$work/handshake.log" || true
grep -qE "(Temp Key|group): (ECDH, )?(P-384|secp384r1)" "$work/handshake.log" ||
  { echo "the handshake did not agree on P-384, the configuration's first group" >&2; exit 1; }

echo "== the configuration reaches the program in the end-to-end namespace"
if OPENSSL_CONF=$work/no-protocols.cnf ctest --test-dir build/dev -R '^Run\.ListingPage$' --output-on-failure \
  > "$work/no-protocols.log" 2>&1; then
  echo "the end-to-end run passed with every protocol turned off: OPENSSL_CONF did not reach the program" >&2
  exit 1
fi
# The test's own server fails too; only the program's failure says this.
grep -q "no protocols available" "$work/no-protocols.log" || {
  echo "the program did not fail for want of a protocol: OPENSSL_CONF did not reach it, or it failed otherwise:" >&2
  cat "$work/no-protocols.log" >&2
  exit 1
}
echo "it does: the run fails with \"no protocols available\""

echo "== TLS, fetch and end-to-end tests under the configuration"
OPENSSL_CONF=$work/policy.cnf ctest --preset dev -L '^(tls|fetch|e2e)$'
