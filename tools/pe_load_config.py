#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Points a linked Windows program's load-configuration directory at its own structure.

The program defines its load-configuration structure (`_load_config_used`, an
IMAGE_LOAD_CONFIG_DIRECTORY64) in a section of its own, `.lcfg`. Microsoft's linker fills the
optional header's data-directory entry for it; GNU ld (up to 2.40 at least) does not, so the
loader would never read the structure. This step, run after every link, writes that entry:
the section's address and the size the structure's first field gives. Then Windows reads the
structure's DependentLoadFlags when it resolves the program's imports before `main`.

Usage: pe_load_config.py PROGRAM.exe
Idempotent. Fails (status 1, one line) on anything but a 64-bit PE image with such a section.
"""
import struct
import sys

LOAD_CONFIG_ENTRY = 10  # IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
SECTION = b".lcfg"


def checksum(image: bytes, checksum_offset: int) -> int:
    """The PE image checksum (as imagehlp's CheckSumMappedFile computes it)."""
    total = 0
    padded = image + b"\0" * (len(image) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    # The checksum field itself counts as zero.
    for offset in (checksum_offset, checksum_offset + 2):
        (word,) = struct.unpack_from("<H", image, offset)
        total -= word
        if total < 0:
            total += 0xFFFF
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(image)


def patch(image: bytearray) -> str:
    if image[:2] != b"MZ":
        raise ValueError("not a PE image")
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    if magic != 0x20B:
        raise ValueError("not a 64-bit (PE32+) image")
    (directories,) = struct.unpack_from("<I", image, optional + 108)
    if directories <= LOAD_CONFIG_ENTRY:
        raise ValueError("the optional header has no load-configuration entry")
    entry = optional + 112 + 8 * LOAD_CONFIG_ENTRY

    table = optional + optional_size
    for index in range(sections):
        header = table + 40 * index
        name = bytes(image[header:header + 8]).rstrip(b"\0")
        if name != SECTION:
            continue
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<4I", image, header + 8)
        if raw_size < 4:
            raise ValueError("the .lcfg section is empty")
        (size,) = struct.unpack_from("<I", image, raw_offset)
        if size < 80 or size > min(virtual_size, raw_size):
            raise ValueError("the .lcfg section holds no load-configuration structure "
                             "(size field %d)" % size)
        struct.pack_into("<II", image, entry, address, size)
        (old_sum,) = struct.unpack_from("<I", image, optional + 64)
        if old_sum:
            struct.pack_into("<I", image, optional + 64, checksum(bytes(image), optional + 64))
        (flags,) = struct.unpack_from("<H", image, raw_offset + 78)
        return "load configuration at 0x%x, %d bytes, DependentLoadFlags 0x%x" % (
            address, size, flags)
    raise ValueError("no .lcfg section (the program defines no _load_config_used there)")


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: pe_load_config.py PROGRAM.exe", file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as handle:
        image = bytearray(handle.read())
    try:
        patch(image)
    except ValueError as error:
        print("%s: %s" % (path, error), file=sys.stderr)
        return 1
    with open(path, "r+b") as handle:
        handle.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
