#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make_codesign_pki.sh FOLDER [DAYS]: a throw-away code-signing CA and what the release tests sign
# with, valid DAYS (3650) days:
#   ca.pem, ca.key            the test CA (what `osslsigncode verify -CAfile` is given)
#   codesign.pem, .key        its code-signing certificate (extended key usage codeSigning) and
#                             key, PEM, the key without a password
#   codesign.p12              the same certificate, key and CA as PKCS#12, encrypted with the
#                             password on the first line of codesign.password
#   other-ca.pem              a CA that signed nothing: checking against it must fail
#   expired.p12               a certificate of the test CA that expired yesterday (same password)
#   tsa.pem, tsa.key          the test CA's time-stamp certificate (extended key usage
#                             timeStamping), for tests/support/timestamp_server.py
set -euo pipefail
cd "$1"
days=${2:-3650}
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }
ca() { # NAME CN
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days "$days" \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}
ca ca "orlune test code-signing CA"
ca other-ca "orlune other test CA"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >codesign.ext
quiet openssl req -newkey rsa:2048 -nodes -keyout codesign.key -out codesign.csr -subj "/CN=orlune/O=orlune"
quiet openssl x509 -req -in codesign.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out codesign.pem -days "$days" -extfile codesign.ext
printf 'codesign-%s\n' "$(head -c 12 /dev/urandom | base64 | tr -d '/+=')" >codesign.password
chmod 600 codesign.password
quiet openssl pkcs12 -export -in codesign.pem -inkey codesign.key -certfile ca.pem \
    -name "orlune test code signing" -out codesign.p12 -passout file:codesign.password
# Expired: valid from two days ago until yesterday (the CA's own "x509 -req" takes no start date,
# so the certificate is made by "ca" with explicit dates).
mkdir -p expired-ca
: >expired-ca/index.txt
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=expired-ca/index.txt\nnew_certs_dir=expired-ca\nserial=expired-ca/serial\ndefault_md=sha256\npolicy=any\ncopy_extensions=none\n[any]\ncommonName=supplied\n' >expired-ca/ca.cnf
echo 01 >expired-ca/serial
quiet openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/CN=orlune expired"
quiet openssl ca -batch -config expired-ca/ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
    -out expired.pem -extfile codesign.ext \
    -startdate "$(date -u -d '2 days ago' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '1 day ago' +%Y%m%d%H%M%SZ)"
quiet openssl pkcs12 -export -in expired.pem -inkey expired.key -certfile ca.pem \
    -out expired.p12 -passout file:codesign.password
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
quiet openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=orlune test time-stamp authority"
quiet openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out tsa.pem -days "$days" -extfile tsa.ext
rm -rf expired-ca expired.csr codesign.csr tsa.csr
