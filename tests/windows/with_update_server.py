#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command (a Windows test program under Wine) beside the loopback update server.

usage: with_update_server.py COMMAND...

Makes a throw-away CA and server certificate (tests/support/make_test_pki.sh), starts
tests/support/update_server.py on 127.0.0.1 twice, over HTTPS and over plain HTTP, both serving
one folder, and runs COMMAND with
  ORLUNE_TEST_UPDATE_PORT  the HTTPS server's port
  ORLUNE_TEST_PLAIN_PORT   the plain HTTP server's port
  ORLUNE_TEST_UPDATE_DIR   the folder as a Windows path (routes.json, requests.jsonl, ca.pem)
then stops the servers and removes the folder. The exit status is COMMAND's."""
import os
import shutil
import subprocess
import sys
import tempfile

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


def main():
    folder = tempfile.mkdtemp(prefix="orlune-winhttp-")
    servers = []
    try:
        subprocess.run(["bash", os.path.join(SUPPORT, "make_test_pki.sh"), folder], check=True,
                       stdout=subprocess.DEVNULL)
        ports = []
        for cert, key in ((os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")),
                          ("-", "-")):
            servers.append(subprocess.Popen([sys.executable, os.path.join(SUPPORT, "update_server.py"),
                                             folder, cert, key], stdout=subprocess.PIPE, text=True))
            ports.append(servers[-1].stdout.readline().split()[0])
        env = dict(os.environ, ORLUNE_TEST_UPDATE_PORT=ports[0], ORLUNE_TEST_PLAIN_PORT=ports[1],
                   ORLUNE_TEST_UPDATE_DIR="Z:" + folder.replace("/", "\\"))
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        for server in servers:
            server.terminate()
            server.wait()
            server.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
