#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release the release tests share: a throw-away minisign key pair in WORK/keys, its secret
# key encrypted with a password given in a file (WORK/keys/password), and the release of version
# 1.0.2 made by scripts/release in WORK/out, for the base address https://127.0.0.1:PORT/desktop,
# the programs built with that public key. The Windows installers are made when the tree has
# their script; otherwise the release is Linux only. The whole run is traced (every program
# started, with its arguments, in WORK/execve.log) so that the tests can look for the password
# on any command line. With CODESIGN (tests/support/make_codesign_pki.sh's folder) the Windows
# files are Authenticode-signed with its PKCS#12 certificate, whose password is given in a file.
# Usage: make_release.sh WORK PORT [CODESIGN]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1 port=$2 codesign=${3-}
rm -rf "$work"
mkdir -p "$work/keys"
password="release-password-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
printf '%s\n' "$password" >"$work/keys/password"
printf '%s\n%s\n' "$password" "$password" |
    minisign -G -p "$work/keys/release.pub" -s "$work/keys/release.key" >/dev/null
only=(--linux-only)
[ -x "$root/packaging/windows/make-installers" ] && only=()
signing=()
if [ ${#only[@]} = 0 ] && [ -n "$codesign" ]; then
    signing=(--authenticode-cert "$codesign/codesign.p12" --authenticode-password-file "$codesign/codesign.password"
             --authenticode-ca "$codesign/ca.pem")
fi
trace=()
command -v strace >/dev/null && trace=(strace -f --seccomp-bpf -qq -e trace=execve -s 65536 -o "$work/execve.log")
"${trace[@]}" "$root/scripts/release" --key "$work/keys/release.key" --password-file "$work/keys/password" \
    --public-key "$work/keys/release.pub" --base-url "https://127.0.0.1:$port/desktop" \
    --out "$work/out" --version 1.0.2 --notes "Release tests' 1.0.2" "${only[@]}" "${signing[@]}" </dev/null
