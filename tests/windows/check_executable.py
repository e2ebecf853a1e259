#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Windows executable as a file: it imports only DLLs that every Windows 10/11 has,
it is a GUI-subsystem x64 program, and its resources hold version 1.0.1.0, the manifest and the
icon group. The WebView2 loader, which the program loads at run time from its own folder (it is
not among its imports), lies beside it: an x64 DLL with the two functions the program calls.

usage: check_executable.py EXE OBJDUMP"""
import os
import re
import subprocess
import sys

import pefile

# DLLs of Windows itself. A DLL outside this list would have to ship with the program (or be
# missing on a clean system, as Wine's zlib1.dll would hide).
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shcore.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "userenv.dll", "winhttp.dll", "ws2_32.dll", "version.dll",
    "normaliz.dll", "secur32.dll", "iphlpapi.dll",
}

# The system's known DLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs):
# the loader takes these from System32 whatever folder the program lies in. Any other system DLL
# the loader would look for beside the program first, before main: the program delays its
# imports from those to their first call (cmake/OrluneDelayLoad.cmake).
KNOWN_DLLS = {
    "advapi32.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll", "oleaut32.dll",
    "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def imports(exe, objdump):
    out = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return [name.lower() for name in re.findall(r"DLL Name: (\S+)", out)]


def resource(pe, type_id, name_id=None):
    """The data entries of one resource type (and id), as [(id, bytes)]."""
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            if name_id is not None and name.id != name_id:
                continue
            for language in name.directory.entries:
                entry = language.data.struct
                found.append((name.id, pe.get_data(entry.OffsetToData, entry.Size)))
    return found


def main():
    exe, objdump = sys.argv[1], sys.argv[2]

    dlls = imports(exe, objdump)
    check(dlls, "no imports found (objdump -p)")
    for dll in dlls:
        check(dll in SYSTEM_DLLS, "imports %s, which is not a Windows system DLL" % dll)
        check(dll in KNOWN_DLLS, "imports %s before main, which is not a known DLL: a DLL of that "
                                 "name beside the program would be loaded" % dll)

    pe = pefile.PE(exe)
    check(pe.FILE_HEADER.Machine == 0x8664, "not an x64 program")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "not a GUI-subsystem program (subsystem %d)"
          % pe.OPTIONAL_HEADER.Subsystem)

    # Version information.
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    check(version(fixed.FileVersionMS, fixed.FileVersionLS) == "1.0.1.0", "file version is not 1.0.1.0")
    check(version(fixed.ProductVersionMS, fixed.ProductVersionLS) == "1.0.1.0",
          "product version is not 1.0.1.0")
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, value in {"CompanyName": "orlune", "FileDescription": "orlune", "ProductName": "orlune",
                       "FileVersion": "1.0.1", "ProductVersion": "1.0.1"}.items():
        check(strings.get(key) == value, "%s is %r, not %r" % (key, strings.get(key), value))

    # Manifest: resource type 24, id 1.
    manifests = resource(pe, 24, 1)
    check(len(manifests) == 1, "no manifest (type 24, id 1)")
    if manifests:
        text = manifests[0][1].decode("utf-8")
        check('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in text.replace("\n", " ")
              or re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"', text),
              "the manifest does not ask for common controls 6.0.0.0")
        check(">UTF-8</activeCodePage>" in text, "the manifest does not set the UTF-8 code page")
        check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in text, "the manifest does not name Windows 10/11")
        check("requestedExecutionLevel" not in text, "the manifest has an execution level")

    # Icon group 32512 (type 14): seven 32-bit images, 16 to 256 pixels.
    groups = resource(pe, 14, 32512)
    check(len(groups) == 1, "no icon group 32512")
    if groups:
        data = groups[0][1]
        count = int.from_bytes(data[4:6], "little")
        sizes, depths = [], []
        for i in range(count):
            entry = data[6 + 14 * i: 20 + 14 * i]
            sizes.append(entry[0] or 256)
            depths.append(int.from_bytes(entry[6:8], "little"))
        check(sorted(sizes) == ICON_SIZES, "icon sizes are %s" % sorted(sizes))
        check(all(d == 32 for d in depths), "icon bit depths are %s" % depths)

    # The loader beside the program.
    loader = os.path.join(os.path.dirname(os.path.abspath(exe)), "WebView2Loader.dll")
    check("webview2loader.dll" not in dlls, "imports WebView2Loader.dll instead of loading it at run time")
    check(os.path.isfile(loader), "no WebView2Loader.dll beside the program")
    if os.path.isfile(loader):
        dll = pefile.PE(loader)
        check(dll.FILE_HEADER.Machine == 0x8664, "WebView2Loader.dll is not an x64 DLL")
        exported = {symbol.name.decode() for symbol in dll.DIRECTORY_ENTRY_EXPORT.symbols if symbol.name}
        for function in ("CreateCoreWebView2EnvironmentWithOptions", "GetAvailableCoreWebView2BrowserVersionString"):
            check(function in exported, "WebView2Loader.dll does not export %s" % function)

    for failure in failures:
        print("FAIL:", failure)
    print("imports:", " ".join(sorted(set(dlls))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
