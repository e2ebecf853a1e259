#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make_test_pki.sh FOLDER [ADDRESS [DAYS]]: a throw-away CA (ca.pem), a server certificate for
# ADDRESS (127.0.0.1) signed by it (server.pem, server.key), valid DAYS (2) days, and two minisign
# key pairs without password (release.pub / release.key, other.pub / other.key).
set -euo pipefail
cd "$1"
address=${2:-127.0.0.1}
days=${3:-2}
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout ca.key -out ca.pem -days "$days" -subj "/CN=orlune test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=$address"
# The address also as a DNS name: Wine's certificate check matches host names against DNS
# entries only.
printf 'subjectAltName=IP:%s,DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$address" "$address" > server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days "$days" -extfile server.ext
quiet minisign -G -W -p release.pub -s release.key
quiet minisign -G -W -p other.pub -s other.key
