#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes THIRD-PARTY-NOTICES.txt for one build of the program, from what that build links.

What counts as shipped code, per platform:
- Linux: every shared library the program names (DT_NEEDED), through the Debian package that
  owns its file and that package's /usr/share/doc/<package>/copyright.
- Both: every static archive the linker took a member from (the link map), except the
  program's own archives in the build folder. An archive of the cross-built libraries
  (--source-libs) takes its notice from the Debian source package it was built from
  (debian/copyright); any other archive from the Debian package that owns it.
- Both: header-only libraries compiled in (--header), through the package owning the header.
- Files shipped beside the program with their own licence (--file-notice).

A linked library without a notice is an error (status 1, the library named), never a gap in
the file: the build stops and says which library it is.
"""

import argparse
import os
import re
import subprocess
import sys

# Archives of the cross-built libraries (scripts/windows/build-libs) -> the Debian source
# package each was built from, or "deb:<package>" for an archive copied from a Debian package.
SOURCE_LIB_ARCHIVES = {
    "libsodium.a": "libsodium",
    "libbrotlicommon.a": "brotli",
    "libbrotlidec.a": "brotli",
    "libbrotlienc.a": "brotli",
    "libzip.a": "libzip",
    "libidn2.a": "libidn2",
    "libz.a": "deb:libz-mingw-w64-dev",
}


class NoticeError(Exception):
    pass


def run(args):
    result = subprocess.run(args, capture_output=True, text=True, check=False)
    return result.returncode, result.stdout


def needed_libraries(program):
    """DT_NEEDED names of an ELF program, in its order."""
    status, out = run(["readelf", "-d", "--wide", program])
    if status != 0:
        raise NoticeError(f"cannot read the dynamic section of {program}")
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def resolved_paths(program):
    """soname -> path, as the dynamic loader resolves the program's libraries."""
    status, out = run(["ldd", program])
    if status != 0:
        raise NoticeError(f"ldd cannot resolve the libraries of {program}")
    paths = {}
    for line in out.splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match:
            paths[match.group(1)] = match.group(2)
    return paths


def linked_archives(map_file):
    """Archives the linker took at least one member from, in the order of the link map."""
    try:
        with open(map_file, encoding="utf-8", errors="replace") as stream:
            lines = stream.read().splitlines()
    except OSError as error:
        raise NoticeError(f"cannot read the link map {map_file}: {error.strerror}") from None
    archives = []
    in_section = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_section = True
            continue
        if in_section and re.match(r"^[A-Z]", line) and not line.startswith("Archive"):
            break  # the next section of the map
        match = re.match(r"^(\S+\.a)\(", line) if in_section else None
        if match and match.group(1) not in archives:
            archives.append(match.group(1))
    return archives


def owning_package(path):
    """The Debian package that installed path (merged /usr: either spelling), or None."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for candidate in list(candidates):
        if candidate.startswith("/usr/"):
            candidates.append(candidate[len("/usr"):])
        else:
            candidates.append("/usr" + candidate)
    for candidate in candidates:
        status, out = run(["dpkg-query", "-S", candidate])
        if status == 0 and out.strip():
            return out.splitlines()[0].split(":")[0].split(",")[0].strip()
    return None


def package_version(package):
    status, out = run(["dpkg-query", "-W", "-f=${Version}", package])
    return out.strip() if status == 0 and out.strip() else "unknown"


def licences_of(copyright_text):
    """The licence names a machine-readable copyright file declares, in order, or []."""
    if not re.match(r"^Format:", copyright_text):
        return []
    names = []
    for match in re.finditer(r"^License:[ \t]*(\S.*)$", copyright_text, re.MULTILINE):
        name = match.group(1).strip()
        if name not in names:
            names.append(name)
    return names


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as stream:
        return stream.read()


class Notices:
    """Sections keyed by the package (or source) whose notice covers them."""

    def __init__(self):
        self.sections = {}

    def add(self, key, title, version, what, notice_files):
        section = self.sections.get(key)
        if section is None:
            texts = []
            for notice_file in notice_files:
                try:
                    text = read_text(notice_file)
                except OSError:
                    raise NoticeError(f"{what}: its notice {notice_file} is missing") from None
                if not text.strip():
                    raise NoticeError(f"{what}: its notice {notice_file} is empty")
                texts.append((notice_file, text))
            section = {"title": title, "version": version, "items": [], "texts": texts}
            self.sections[key] = section
        if what not in section["items"]:
            section["items"].append(what)

    def add_debian_package(self, package, what):
        self.add("deb:" + package, package, package_version(package), what,
                 [f"/usr/share/doc/{package}/copyright"])

    def add_owned_file(self, path, what):
        package = owning_package(path)
        if package is None:
            raise NoticeError(f"{what} ({path}): no Debian package owns it, so it has no notice")
        self.add_debian_package(package, what)


def source_lib_notice(notices, archive, source_libs):
    name = os.path.basename(archive)
    source = SOURCE_LIB_ARCHIVES.get(name)
    if source is None:
        raise NoticeError(f"{archive}: a cross-built library with no known source package, "
                          "so it has no notice")
    if source.startswith("deb:"):
        notices.add_debian_package(source[len("deb:"):], name)
        return
    folders = sorted(entry for entry in os.listdir(os.path.join(source_libs, "src"))
                     if entry.startswith(source + "-"))
    if not folders:
        raise NoticeError(f"{archive}: the source of {source} is not in {source_libs}/src")
    folder = folders[-1]
    notices.add("src:" + source, source, folder[len(source) + 1:], name,
                [os.path.join(source_libs, "src", folder, "debian", "copyright")])


def is_inside(path, folder):
    folder = os.path.realpath(folder)
    return os.path.realpath(path).startswith(folder + os.sep)


def collect(options):
    notices = Notices()
    if options.platform == "linux":
        paths = resolved_paths(options.program)
        for soname in needed_libraries(options.program):
            path = paths.get(soname)
            if path is None:
                raise NoticeError(f"{soname}: the dynamic loader does not find it, so it has "
                                  "no notice")
            notices.add_owned_file(path, soname)
    for archive in linked_archives(options.link_map):
        if not os.path.isabs(archive) or is_inside(archive, options.build_dir):
            continue  # the program's own code
        if options.source_libs and is_inside(archive, options.source_libs):
            source_lib_notice(notices, archive, options.source_libs)
        else:
            notices.add_owned_file(archive, os.path.basename(archive))
    for header in options.header:
        notices.add_owned_file(header, f"{os.path.basename(header)} (compiled in)")
    for spec in options.file_notice:
        parts = spec.split("|")
        if len(parts) < 4:
            raise NoticeError(f"--file-notice {spec}: want NAME|VERSION|FILE|NOTICE...")
        name, version, shipped = parts[0], parts[1], parts[2]
        if not os.path.exists(shipped):
            raise NoticeError(f"{shipped}: shipped with the program but missing")
        notices.add("file:" + name, name, version, os.path.basename(shipped), parts[3:])
    return notices


def render(notices, options):
    rule = "=" * 78
    out = [
        f"Third-party notices for {options.product} {options.version} ({options.platform})",
        "",
        f"{options.product} itself is under the MIT licence (LICENSE beside this file). It",
        "contains, links or ships beside itself the code listed below; each part is under its",
        "own licence, whose text and copyright notices follow as the part's package carries them.",
        "",
    ]
    sections = list(notices.sections.values())
    for index, section in enumerate(sections, 1):
        out.append(f"{index:3}. {section['title']} {section['version']}: "
                   + ", ".join(section["items"]))
    for index, section in enumerate(sections, 1):
        names = []
        for _, text in section["texts"]:
            names += [name for name in licences_of(text) if name not in names]
        out += ["", rule, f"{index}. {section['title']} {section['version']}", rule,
                "In this build: " + ", ".join(section["items"]),
                "Licence: " + (", ".join(names) if names else "as stated in the notice below")]
        for notice_file, text in section["texts"]:
            out += ["", f"--- {os.path.basename(notice_file)} ---", "", text.rstrip("\n")]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--link-map", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-libs", help="folder of scripts/windows/build-libs")
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--file-notice", action="append", default=[],
                        help="NAME|VERSION|SHIPPED FILE|NOTICE FILE[|NOTICE FILE...]")
    parser.add_argument("--product", default="orlune")
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    try:
        text = render(collect(options), options)
    except NoticeError as error:
        print(f"third-party notices: {error}", file=sys.stderr)
        return 1
    temporary = options.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(temporary, options.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
