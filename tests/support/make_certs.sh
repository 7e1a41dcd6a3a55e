#!/bin/sh
# Makes the certificates the TLS tests use, with the openssl command-line tool.
#
#   make_certs.sh <outdir> [target host]
#
# Writes into <outdir>:
#   ca.pem, ca.key        the test root CA (the one tests trust)
#   ca.hash               its subject hash, the name stem of a hashed CA directory entry
#   leaf.key              the private key of every server certificate below
#   server.pem            for "localhost", the target host and IPs 127.0.0.1 and ::1, by the test CA
#   names.pem             for "localhost" and the target host, no IP address, by the test CA
#   other.pem             for "other.example" only, by the test CA
#   expired.pem           like server.pem, but its validity ended in 2020
#   untrusted-ca.pem      a second root CA that no test trusts
#   untrusted.pem         like server.pem, but issued by the untrusted CA
set -eu

out=$1
host=${2:-www.marketplace.example}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

quiet() { "$@" >/dev/null 2>&1 || { echo "make_certs.sh: failed: $*" >&2; "$@"; exit 1; }; }

ec_key() { quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1"; }

make_ca() { # name, common name
  ec_key "$1.key"
  quiet openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# Issues a leaf for leaf.key: name, issuing CA, subject alternative names, then
# either "days N" or "dates START END" (as openssl ca wants them).
make_leaf() {
  name=$1 ca=$2 sans=$3
  shift 3
  quiet openssl req -new -key leaf.key -out "$name.csr" -subj "/CN=${sans%%,*}"
  sans_list=$(printf '%s' "$sans" | sed -e 's/\([^,]*\)/DNS:\1/g' -e 's/DNS:\([0-9.]*\)\(,\|$\)/IP:\1\2/g' \
    -e 's/DNS:\([0-9a-f.]*:[0-9a-f:.]*\)\(,\|$\)/IP:\1\2/g')
  cat >"$name.ext" <<EOF
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$sans_list
EOF
  if [ "$1" = days ]; then
    quiet openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "0x$(openssl rand -hex 8)" \
      -days "$2" -extfile "$name.ext" -out "$name.pem"
  else
    # Only "openssl ca" sets validity dates in the past.
    mkdir -p "ca-$name"
    : >"ca-$name/index.txt"
    cat >"ca-$name/ca.cnf" <<EOF
[ca]
default_ca = test
[test]
database = ca-$name/index.txt
new_certs_dir = ca-$name
serial = ca-$name/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
EOF
    openssl rand -hex 8 >"ca-$name/serial"
    quiet openssl ca -batch -config "ca-$name/ca.cnf" -cert "$ca.pem" -keyfile "$ca.key" -in "$name.csr" \
      -startdate "$2" -enddate "$3" -extfile "$name.ext" -notext -out "$name.pem"
  fi
}

make_ca ca "scrap test root CA"
make_ca untrusted-ca "scrap untrusted CA"
ec_key leaf.key

make_leaf server ca "localhost,$host,127.0.0.1,::1" days 3650
make_leaf names ca "localhost,$host" days 3650
make_leaf other ca "other.example" days 3650
make_leaf expired ca "localhost,$host,127.0.0.1" dates 20200101000000Z 20200201000000Z
make_leaf untrusted untrusted-ca "localhost,$host,127.0.0.1" days 3650

openssl x509 -in ca.pem -noout -subject_hash >ca.hash

cp ca.pem ca.key ca.hash leaf.key server.pem names.pem other.pem expired.pem untrusted-ca.pem untrusted.pem "$out/"
