#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A time-stamp server (RFC 3161, over HTTP) on 127.0.0.1 for the signing tests: it answers each
time-stamp request with `openssl ts -reply`, signed by the time-stamp certificate of a test CA.

usage: timestamp_server.py FOLDER WORK   (FOLDER: tsa.pem, tsa.key and ca.pem of
       tests/support/make_codesign_pki.sh; WORK: a folder for its configuration and serial)

Prints "PORT PID" on its first line once it listens; with ORLUNE_TIMESTAMP_COUNT set, appends a
line to that file for every time stamp it gives. Like update_server.py it ends once nobody holds
the reading end of its output pipe."""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_server import Server, end_with_the_reader  # noqa: E402

CONFIG = """[tsa]
default_tsa = test
[test]
serial = {work}/serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
certs = {folder}/ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.server.lock, tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "query.tsq"), "wb") as f:
                f.write(query)
            run = subprocess.run(["openssl", "ts", "-reply", "-config", self.server.config,
                                  "-queryfile", os.path.join(work, "query.tsq"),
                                  "-out", os.path.join(work, "reply.tsr")],
                                 stdin=subprocess.DEVNULL, capture_output=True)
            reply = b""
            if run.returncode == 0:
                with open(os.path.join(work, "reply.tsr"), "rb") as f:
                    reply = f.read()
        if not reply:
            self.send_error(400, "not a time-stamp request")
            return
        count = os.environ.get("ORLUNE_TIMESTAMP_COUNT")
        if count:
            with open(count, "a") as f:
                f.write("stamped\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    folder, work = (os.path.abspath(path) for path in sys.argv[1:3])
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("01\n")
    config = os.path.join(work, "tsa.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(work=work, folder=folder))
    server = Server(("127.0.0.1", 0), Handler)
    server.config = config
    server.lock = threading.Lock()
    print(server.server_address[1], os.getpid(), flush=True)
    end_with_the_reader()
    server.serve_forever()


if __name__ == "__main__":
    main()
