#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release the release tests share: a throw-away minisign key pair (no password) in
# WORK/keys and the release of version 1.0.2 made by scripts/release in WORK/out, for the base
# address https://127.0.0.1:PORT/desktop. The Windows installers are made when the tree has
# their script; otherwise the release is Linux only.
# Usage: make_release.sh WORK PORT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1 port=$2
rm -rf "$work"
mkdir -p "$work/keys"
minisign -G -W -p "$work/keys/release.pub" -s "$work/keys/release.key" >/dev/null
only=(--linux-only)
[ -x "$root/packaging/windows/make-installers" ] && only=()
"$root/scripts/release" --key "$work/keys/release.key" --base-url "https://127.0.0.1:$port/desktop" \
    --out "$work/out" --version 1.0.2 --notes "Release tests' 1.0.2" "${only[@]}"
