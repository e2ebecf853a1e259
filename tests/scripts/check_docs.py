#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the repository's Markdown files.

  links    every relative link and image resolves: the file exists and, for a Markdown file,
           the #anchor names one of its headings
  commands every code block marked with a line "<!-- runnable -->" names only things that exist:
           scripts and files of the source tree, outputs and targets of the build, CMake
           presets, ctest tests (by -R/-L: at least one matches) and programs on PATH

Usage: check_docs.py links|commands --source DIR [--build DIR] FILE.md...
Prints one line per problem ("FILE:LINE: ...") and exits 1 when there is any.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

RUNNABLE = "<!-- runnable -->"
BUILTINS = {"cd", "echo", "printf", "export", "set", "test", "true", "false", "[", "source", "."}
REPO_DIRS = ("scripts/", "tests/", "bench/", "tools/", "cmake/", "docs/", "pages/", "build/")


def strip_code(text):
    """The text with fenced blocks and inline code blanked, line numbers kept."""
    text = re.sub(r"^(```|~~~).*?^\1[^\n]*$", lambda m: "\n" * m.group(0).count("\n"),
                  text, flags=re.MULTILINE | re.DOTALL)
    return re.sub(r"`[^`\n]*`", "", text)


def slug(heading):
    heading = re.sub(r"`", "", heading.strip().lower())
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as stream:
        text = strip_code(stream.read())
    return {slug(m.group(1)) for m in re.finditer(r"^#{1,6}\s+(.*?)\s*#*\s*$", text, re.MULTILINE)}


def check_links(path, problems):
    with open(path, encoding="utf-8") as stream:
        text = strip_code(stream.read())
    targets = [(m.start(), m.group(1)) for m in
               re.finditer(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)", text)]
    targets += [(m.start(), m.group(1)) for m in
                re.finditer(r"^\s*\[[^\]]+\]:\s*(\S+)", text, re.MULTILINE)]
    for offset, target in targets:
        line = text.count("\n", 0, offset) + 1
        if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", target):
            continue  # an address with a scheme, not a file of the repository
        file_part, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
            if file_part else path
        if not os.path.exists(resolved):
            problems.append(f"{path}:{line}: link to {target}: no such file")
            continue
        if anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            problems.append(f"{path}:{line}: link to {target}: no heading #{anchor}")


def runnable_blocks(path):
    """(line number, command text) of every command in a block marked runnable."""
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    commands = []
    index = 0
    while index < len(lines):
        if lines[index].strip() == RUNNABLE:
            fence = index + 1
            if fence >= len(lines) or not lines[fence].startswith("```"):
                commands.append((index + 1, None))  # a mark with no block after it
                index += 1
                continue
            end = fence + 1
            pending, start = "", None
            while end < len(lines) and not lines[end].startswith("```"):
                text = lines[end]
                start = start or end + 1
                if text.rstrip().endswith("\\"):
                    pending += text.rstrip()[:-1] + " "
                else:
                    if (pending + text).strip():
                        commands.append((start, pending + text))
                    pending, start = "", None
                end += 1
            index = end
        index += 1
    return commands


class Build:
    """What the configured build knows: presets, targets, outputs, tests."""

    def __init__(self, source, build):
        self.source, self.build = source, build
        with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as stream:
            presets = json.load(stream)
        self.presets = {kind: {p["name"] for p in presets.get(kind, []) if not p.get("hidden")}
                        for kind in ("configurePresets", "buildPresets", "testPresets")}
        out = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                             capture_output=True, text=True, check=True).stdout
        self.outputs = {line.split(":", 1)[0] for line in out.splitlines()}

    def is_output(self, relative):
        return relative in self.outputs

    def test_count(self, options):
        out = subprocess.run(["ctest", "--test-dir", self.build, "-N", *options],
                             capture_output=True, text=True, check=False).stdout
        match = re.search(r"Total Tests: (\d+)", out)
        return int(match.group(1)) if match else 0


def check_path(word, build, where, problems, executable=False):
    word = re.sub(r"^\$PWD/", "", word)
    if word.startswith("build/"):
        parts = word.split("/", 2)
        if len(parts) == 3 and parts[1] != "windows-libs" and not build.is_output(parts[2]) \
                and not os.path.exists(os.path.join(build.source, word)):
            problems.append(f"{where}: {word}: not something the build makes")
        return
    path = os.path.join(build.source, word)
    if not os.path.exists(path):
        problems.append(f"{where}: {word}: no such file in the source tree")
    elif executable and not os.access(path, os.X_OK):
        problems.append(f"{where}: {word}: not executable")


def option_values(words, *names):
    values = []
    for index, word in enumerate(words):
        for name in names:
            if word == name and index + 1 < len(words):
                values.append(words[index + 1])
            elif word.startswith(name + "="):
                values.append(word.split("=", 1)[1])
    return values


def check_command(words, build, where, problems):
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words = words[1:]  # environment assignments
    if not words:
        return
    program, args = words[0], words[1:]
    if "/" in program:
        check_path(program, build, where, problems, executable=True)
    elif program == "cmake":
        kind = "buildPresets" if "--build" in args else "configurePresets"
        for preset in option_values(args, "--preset"):
            if preset not in build.presets[kind]:
                problems.append(f"{where}: cmake: no {kind[:-7]} preset {preset}")
        for target in option_values(args, "--target"):
            if not build.is_output(target):
                problems.append(f"{where}: cmake: no target {target}")
    elif program == "ctest":
        for preset in option_values(args, "--preset"):
            if preset not in build.presets["testPresets"]:
                problems.append(f"{where}: ctest: no test preset {preset}")
        selection = []
        for option in ("-R", "-L", "-E", "-LE"):
            for value in option_values(args, option):
                selection += [option, value]
        if (option_values(args, "-R") or option_values(args, "-L")) and \
                build.test_count(selection) == 0:
            problems.append(f"{where}: ctest {' '.join(selection)}: no test matches")
    elif program in ("python3", "bash", "sh", "node") and args:
        check_path(args[0], build, where, problems)
        args = args[1:]
    elif program not in BUILTINS and shutil.which(program) is None:
        problems.append(f"{where}: {program}: not a command on PATH")
    for word in args:
        embedded = re.search(r"\$PWD/(\S+)", word)
        if word.startswith(REPO_DIRS) or embedded:
            check_path(embedded.group(1) if embedded else word, build, where, problems)


def check_commands(path, build, problems):
    for line, text in runnable_blocks(path):
        where = f"{path}:{line}"
        if text is None:
            problems.append(f"{where}: {RUNNABLE} with no code block after it")
            continue
        try:
            lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|")
            lexer.whitespace_split = True
            lexer.commenters = "#"
            words = list(lexer)
        except ValueError as error:
            problems.append(f"{where}: cannot read the command: {error}")
            continue
        command = []
        for word in words + [";"]:
            if word in (";", "&&", "||", "|", "&"):
                check_command(command, build, where, problems)
                command = []
            else:
                command.append(word)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["links", "commands"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    problems = []
    build = Build(options.source, options.build) if options.mode == "commands" else None
    marked = 0
    for path in options.files:
        if options.mode == "links":
            check_links(path, problems)
        else:
            marked += len(runnable_blocks(path))
            check_commands(path, build, problems)
    for problem in problems:
        print(problem)
    if options.mode == "commands":
        print(f"{marked} runnable commands checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
