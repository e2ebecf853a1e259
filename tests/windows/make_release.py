#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Windows release folder for tests, made by the release command itself around a program the
test gives (`scripts/release --windows-only --windows-exe`): the two installers, a minisign
signature of each (its trusted comment naming the file and the version, as the updater requires)
and latest.json in the per-platform shape, checked by the release command against the public key
beside the secret one (KEY with .pub for .key). The program's version resource must be X.Y.Z.
With a code-signing folder (tests/support/make_codesign_pki.sh) the Windows files are
Authenticode-signed with its PKCS#12 certificate, the password given in a file (or with its PEM
certificate and key), and checked against its CA.

usage: make_release.py --key KEY --base-url URL --out DIR --version X.Y.Z --exe PATH/orlune.exe
                       [--codesign FOLDER]"""
import argparse
import json
import os
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RELEASE = os.path.join(ROOT, "scripts", "release")
MAKE_INSTALLERS = os.path.join(ROOT, "packaging", "windows", "make-installers")


def authenticode_arguments(codesign, pem=False):
    """The release command's arguments that sign with the test certificate of `codesign`: the
    PKCS#12 file and its password file, or (pem) the PEM certificate and key."""
    if pem:
        credentials = ["--authenticode-cert", os.path.join(codesign, "codesign.pem"),
                       "--authenticode-key", os.path.join(codesign, "codesign.key")]
    else:
        credentials = ["--authenticode-cert", os.path.join(codesign, "codesign.p12"),
                       "--authenticode-password-file", os.path.join(codesign, "codesign.password")]
    return credentials + ["--authenticode-ca", os.path.join(codesign, "ca.pem")]


def make_release(key, base_url, out, version, exe, codesign=None, log=None, timestamp_url=None, pem=False):
    """Writes the release folder (the release command's output to the file `log`, if given; the
    signatures time-stamped by `timestamp_url`, if given); returns latest.json as a dict."""
    public_key = os.path.splitext(key)[0] + ".pub"
    signing = authenticode_arguments(codesign, pem) if codesign else []
    if timestamp_url:
        signing += ["--timestamp-url", timestamp_url]
    with open(log or os.devnull, "w") as output:
        subprocess.run([RELEASE, "--key", key, "--public-key", public_key, "--base-url", base_url, "--out", out,
                        "--version", version, "--windows-only", "--windows-exe", exe] + signing,
                       check=True, stdin=subprocess.DEVNULL, stdout=output)
    with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
        return json.load(f)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--key", "--base-url", "--out", "--version", "--exe"):
        parser.add_argument(option, required=True)
    parser.add_argument("--codesign")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    make_release(args.key, args.base_url, args.out, args.version, args.exe, args.codesign)


if __name__ == "__main__":
    main()
