#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command (the HTTP contract test under Wine) beside the contract's servers.

usage: with_contract_servers.py WINE COMMAND...

Starts tests/support/contract_servers.py (which makes a throw-away CA in its folder), adds that
CA to the prefix's machine root store, where Wine's WinHTTP looks for trusted roots, and runs
COMMAND with
  ORLUNE_CONTRACT_SERVERS  "HTTPS PLAIN SILENT OLD_TLS", the servers' ports
  ORLUNE_CONTRACT_DIR      the servers' folder as a Windows path
then stops the servers and removes the folder (the CA stays trusted: see `trust`). The exit
status is COMMAND's."""
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
ROOT_STORE = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates"


def trust(wine, pem_path):
    """Adds the CA to the machine root store for the rest of the run (the prefix is the run's
    own and goes with it); returns its registry key.

    A CA is never taken out again while programs run: each Wine program reads the root store
    once, key by key by index, and a key removed meanwhile moves the later ones down by one, so
    the program skips one of them; when that is its own server's CA, every TLS connection it
    makes fails (Wine's WinHTTP error 12157). A key added meanwhile is at worst read twice."""
    with open(pem_path) as f:
        der = base64.b64decode("".join(line for line in f.read().splitlines()
                                       if line and not line.startswith("-----")))
    key = "%s\\%s" % (ROOT_STORE, hashlib.sha1(der).hexdigest().upper())
    # A serialized certificate: property 32 (the encoded certificate), encoding 1, length, bytes.
    blob = struct.pack("<III", 32, 1, len(der)) + der
    subprocess.run([wine, "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key


def main():
    wine = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="orlune-contract-")
    server = None
    try:
        server = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "contract_servers.py"), folder],
                                  stdout=subprocess.PIPE, text=True)
        fields = server.stdout.readline().split()
        trust(wine, os.path.join(folder, "ca.pem"))
        env = dict(os.environ, ORLUNE_CONTRACT_SERVERS=" ".join(fields[:4]),
                   ORLUNE_CONTRACT_DIR="Z:" + folder.replace("/", "\\"))
        return subprocess.run([wine] + sys.argv[2:], env=env).returncode
    finally:
        if server:
            server.terminate()
            server.wait()
            server.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
