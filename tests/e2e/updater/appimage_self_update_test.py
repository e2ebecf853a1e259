#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An AppImage-style build (release 1.0.1), running from its mount, finds release 1.0.2 on a
loopback HTTPS server, verifies its minisign signature, replaces its own image in place,
restarts, and comes back as 1.0.2, which then finds nothing newer."""
import argparse
import base64
import json
import os
import platform
import shutil
import stat
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    for name in ("--old", "--new", "--server", "--pki"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="orlune-appimage-e2e-")
    server = None
    try:
        subprocess.run([options.pki, work], check=True)
        app_folder = os.path.join(work, "Applications")
        os.mkdir(app_folder)
        image = os.path.join(app_folder, "orlune.AppImage")
        shutil.copyfile(options.old, image)
        os.chmod(image, 0o755)
        # An AppImage runs its program from the image's mount: APPDIR names the mount, APPIMAGE
        # the image file. The stand-in's mount is a folder holding the same build.
        mount = os.path.join(work, "mount")
        os.makedirs(os.path.join(mount, "usr", "bin"))
        program = os.path.join(mount, "usr", "bin", "orlune")
        shutil.copyfile(options.old, program)
        os.chmod(program, 0o755)
        package = os.path.join(work, "orlune-1.0.2.AppImage")
        shutil.copyfile(options.new, package)
        subprocess.run(["minisign", "-S", "-s", os.path.join(work, "release.key"), "-m", package,
                        "-t", "timestamp:1767225600\tfile:orlune-1.0.2.AppImage\tversion:1.0.2\thashed"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(os.path.join(work, "release.pub"), "rb") as f:
            public_key = base64.b64encode(f.read()).decode()

        server = subprocess.Popen([sys.executable, options.server, work,
                                   os.path.join(work, "server.pem"),
                                   os.path.join(work, "server.key")],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline().split()[0])
        base = f"https://127.0.0.1:{port}"
        key = f"linux-{platform.machine()}-appimage"
        manifest = {"version": "1.0.2", "notes": "self-update test",
                    "pub_date": "2026-01-15T10:00:00Z",
                    "platforms": {key: {"url": f"{base}/orlune-1.0.2.AppImage",
                                        "signature": signature}}}
        with open(os.path.join(work, "routes.json"), "w") as f:
            json.dump({"/desktop/latest.json": {"body": json.dumps(manifest)},
                       "/orlune-1.0.2.AppImage": {"body_file": package}}, f)

        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["APPIMAGE"] = image
        env["APPDIR"] = mount
        run = subprocess.run([program, "--endpoint", f"{base}/desktop/latest.json",
                              "--public-key", public_key, "--ca", os.path.join(work, "ca.pem")],
                             env=env, capture_output=True, text=True, timeout=60)
        output = run.stdout
        print(output)
        print(run.stderr, file=sys.stderr)

        def expect(condition, what):
            if not condition:
                print(f"FAILED: {what}", file=sys.stderr)
                sys.exit(1)

        target = "[INFO][orlune_desktop_lib::updater]"
        expected_in_order = [
            "release 1.0.1 running",
            f"{target} Update 1.0.2 available; downloading",
            f"{target} Update downloaded; installing",
            f"{target} Update installed; relaunching",
            "release 1.0.2 running",
            f"{target} No update available",
        ]
        position = 0
        for line in expected_in_order:
            found = output.find(line, position)
            expect(found >= 0, f"line {line!r} in order")
            position = found + len(line)
        expect("[WARN]" not in output, "no warn line")
        expect(run.returncode == 0, f"exit code 0 (got {run.returncode})")
        with open(image, "rb") as f, open(options.new, "rb") as g:
            expect(f.read() == g.read(), "the image now holds release 1.0.2")
        expect(stat.S_IMODE(os.stat(image).st_mode) == 0o755, "the image keeps its mode")
        expect(os.listdir(app_folder) == ["orlune.AppImage"], "no stray files beside the image")
        print("PASSED")
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
