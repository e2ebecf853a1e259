#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""THIRD-PARTY-NOTICES.txt of the Windows build covers what orlune.exe is made of: every archive
the linker took code from, the import library of every DLL the program imports, and the WebView2
loader shipped beside it with the SDK's licence.

Usage: check_notices.py <THIRD-PARTY-NOTICES.txt> <orlune.exe> <link map>
"""

import os
import re
import sys

import pefile


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def main():
    notices_file, program, link_map = sys.argv[1:4]
    with open(notices_file, encoding="utf-8") as stream:
        text = stream.read()
    items = set()
    for line in re.findall(r"^In this build: (.*)$", text, re.MULTILINE):
        items.update(line.split(", "))

    build_dir = os.path.dirname(os.path.abspath(notices_file))
    with open(link_map, encoding="utf-8", errors="replace") as stream:
        archives = set(re.findall(r"^(/\S+\.a)\(", stream.read(), re.MULTILINE))
    foreign = {os.path.basename(a) for a in archives
               if not os.path.realpath(a).startswith(os.path.realpath(build_dir) + os.sep)}
    for archive in ["libsodium.a", "libbrotlidec.a", "libzip.a", "libz.a", "libidn2.a",
                    "libstdc++.a"]:
        if archive not in foreign:
            fail(f"{archive} is not in the link map any more: is the map still written?")
    for archive in sorted(foreign):
        if archive not in items:
            fail(f"{archive} is linked into orlune.exe but has no notice")

    pe = pefile.PE(program, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        dll = entry.dll.decode().lower()
        library = "lib" + dll.removesuffix(".dll") + ".a"
        if library not in items:
            fail(f"orlune.exe imports {dll}, but its import library {library} has no notice")

    if not os.path.exists(os.path.join(os.path.dirname(program), "WebView2Loader.dll")):
        fail("WebView2Loader.dll is not beside orlune.exe")
    if "WebView2Loader.dll" not in items or "Copyright (C) Microsoft Corporation" not in text:
        fail("WebView2Loader.dll ships without the WebView2 SDK's licence")
    for notice in ["json.hpp (compiled in)", "format.h (compiled in)"]:
        if notice not in items:
            fail(f"no notice for {notice}")
    print(f"ok: {len(foreign)} linked archives, {len(pe.DIRECTORY_ENTRY_IMPORT)} imported DLLs, "
          "the WebView2 loader")


if __name__ == "__main__":
    main()
