#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Windows release folder for tests, made the way the release command makes one: the two
installers (packaging/windows/make-installers), a minisign signature of each (prehashed, the
trusted comment naming the file and the version) and latest.json in the per-platform shape.

usage: make_release.py --key KEY --base-url URL --out DIR --version X.Y.Z --exe PATH/orlune.exe

`make_release` is the one place that builds the folder; once scripts/release exists it becomes
a call of `scripts/release --key KEY --base-url URL --out DIR --version X.Y.Z --windows-only`."""
import argparse
import base64
import datetime
import json
import os
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MAKE_INSTALLERS = os.path.join(ROOT, "packaging", "windows", "make-installers")


def sign(key, path, version):
    """Signs `path` (prehashed); the signature file's text."""
    name = os.path.basename(path)
    subprocess.run(["minisign", "-S", "-H", "-s", key, "-m", path, "-x", path + ".sig",
                    "-t", "file:%s\tversion:%s" % (name, version)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(path + ".sig", encoding="utf-8") as f:
        return f.read()


def make_release(key, base_url, out, version, exe):
    """Writes the release folder; returns latest.json as a dict."""
    subprocess.run([MAKE_INSTALLERS, "--exe", exe, "--version", version, "--out", out],
                   check=True, stdout=subprocess.DEVNULL)
    platforms = {}
    for platform, name in (("windows-x86_64-nsis", "orlune_%s_x64-setup.exe" % version),
                           ("windows-x86_64-msi", "orlune_%s_x64_en-US.msi" % version)):
        signature = sign(key, os.path.join(out, name), version)
        platforms[platform] = {
            "signature": base64.b64encode(signature.encode("utf-8")).decode("ascii"),
            "url": "%s/%s" % (base_url.rstrip("/"), name),
        }
    platforms["windows-x86_64"] = platforms["windows-x86_64-nsis"]
    manifest = {
        "version": version,
        "notes": "orlune %s" % version,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
                    .isoformat().replace("+00:00", "Z"),
        "platforms": platforms,
    }
    with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
    return manifest


def main():
    parser = argparse.ArgumentParser()
    for option in ("--key", "--base-url", "--out", "--version", "--exe"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    make_release(args.key, args.base_url, args.out, args.version, args.exe)


if __name__ == "__main__":
    main()
