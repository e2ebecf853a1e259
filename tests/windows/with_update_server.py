#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command (a Windows test program under Wine) beside the loopback update server.

usage: with_update_server.py WINE COMMAND...

Makes two throw-away CAs with a server certificate each (tests/support/make_test_pki.sh),
starts tests/support/update_server.py on 127.0.0.1 twice, both serving one folder, with the
first CA's certificate and with the second's, adds the first CA to the prefix's machine root
store (where Wine's WinHTTP looks for trusted roots) and runs COMMAND with
  ORLUNE_TEST_UPDATE_PORT     the trusted server's port
  ORLUNE_TEST_UNTRUSTED_PORT  the port of the server whose CA the system does not know
  ORLUNE_TEST_UPDATE_DIR      the folder as a Windows path (routes.json, requests.jsonl)
then stops the servers and removes the folder; the CA stays in the store for the rest of the
run (with_contract_servers.trust says why). The exit status is COMMAND's."""
import os
import shutil
import subprocess
import sys
import tempfile

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from with_contract_servers import trust  # noqa: E402


def main():
    wine = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="orlune-winhttp-")
    servers = []
    try:
        ports = []
        for name in ("trusted", "untrusted"):
            pki = os.path.join(folder, name)
            os.mkdir(pki)
            subprocess.run(["bash", os.path.join(SUPPORT, "make_test_pki.sh"), pki], check=True,
                           stdout=subprocess.DEVNULL)
            servers.append(subprocess.Popen([sys.executable, os.path.join(SUPPORT, "update_server.py"),
                                             folder, os.path.join(pki, "server.pem"),
                                             os.path.join(pki, "server.key")],
                                            stdout=subprocess.PIPE, text=True))
            ports.append(servers[-1].stdout.readline().split()[0])
        trust(wine, os.path.join(folder, "trusted", "ca.pem"))
        env = dict(os.environ, ORLUNE_TEST_UPDATE_PORT=ports[0], ORLUNE_TEST_UNTRUSTED_PORT=ports[1],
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
