#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The servers of the HTTP clients' contract test, on 127.0.0.1, serving one folder.

usage: contract_servers.py FOLDER

Makes a throw-away CA and a certificate for 127.0.0.1 in FOLDER (make_test_pki.sh), then
starts, all on free ports:
  https    update_server.py's routes (FOLDER/routes.json, FOLDER/requests.jsonl), TLS 1.2 and up
  plain    the same routes over plain HTTP
  silent   a listener that never accepts: the kernel completes the TCP handshake, then nothing
  old_tls  the same routes, but TLS 1.0 and 1.1 only
and prints "HTTPS PLAIN SILENT OLD_TLS PID" on its first line. Like update_server.py it ends
once the reading end of its standard output pipe closes."""
import os
import socket
import ssl
import subprocess
import sys
import threading
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_server  # noqa: E402


def serve(folder, context):
    server = update_server.Server(("127.0.0.1", 0), update_server.Handler)
    server.folder = folder
    server.lock = LOCK
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


LOCK = threading.Lock()


def main():
    folder = sys.argv[1]
    subprocess.run(["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_test_pki.sh"),
                    folder], check=True, stdout=subprocess.DEVNULL)
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")

    modern = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    modern.load_cert_chain(cert, key)
    old = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    old.load_cert_chain(cert, key)
    old.set_ciphers("DEFAULT:@SECLEVEL=0")  # OpenSSL 3 speaks TLS 1.0/1.1 only at level 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        old.minimum_version = ssl.TLSVersion.TLSv1
        old.maximum_version = ssl.TLSVersion.TLSv1_1

    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)

    ports = [serve(folder, modern), serve(folder, None), silent.getsockname()[1], serve(folder, old)]
    print(*ports, os.getpid(), flush=True)
    update_server.end_with_the_reader()
    threading.Event().wait()


if __name__ == "__main__":
    main()
