#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A scriptable HTTPS server on 127.0.0.1 for the updater tests.

usage: update_server.py FOLDER CERT KEY [HOST PORT]   (CERT and KEY "-": plain HTTP instead;
       HOST and PORT default to 127.0.0.1 and a free port)

Serves the routes described in FOLDER/routes.json (re-read on every request), appends every
request to FOLDER/requests.jsonl and prints "PORT PID" on its first line once it listens. When
standard output is a pipe, the server ends once nobody holds the pipe's reading end any more:
whoever started it has ended, also by a crash or a kill that ran no clean-up.

A route is an object:
  status        HTTP status (200)
  reason        reason phrase (the standard one)
  body          text body, or body_file: path of the body
  content_length "auto" (default: the body's length), null (none), or a literal header value
  chunked       send with Transfer-Encoding: chunked
  pieces        sizes of the pieces the body is sent in (the rest follows as one piece)
  delay         seconds to wait after each piece (so each reaches the client on its own)
  close_after   stop after this many body bytes and drop the connection
  headers       extra response headers
  stall_after   send the head and this many body bytes, then nothing until the client hangs up
  hold          send nothing at all (not even the head) until the client hangs up
"""
import http.server
import json
import os
import select
import socketserver
import ssl
import stat
import sys
import threading
import time

PIECE = 256 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        folder = self.server.folder
        with self.server.lock:
            with open(os.path.join(folder, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(os.path.join(folder, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        answer = routes.get(self.path)
        if answer is None:
            answer = {"status": 404, "body": "not found"}
        if answer.get("hold"):
            self.wait_for_hang_up()
            self.close_connection = True
            return

        if "body_file" in answer:
            with open(answer["body_file"], "rb") as f:
                body = f.read()
        else:
            body = answer.get("body", "").encode()

        status = answer.get("status", 200)
        self.send_response(status, answer.get("reason"))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        chunked = answer.get("chunked", False)
        length = answer.get("content_length", "auto")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif length == "auto":
            self.send_header("Content-Length", str(len(body)))
        elif length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if status in (204, 304):
            return

        sizes = list(answer.get("pieces", []))
        rest = len(body) - sum(sizes)
        while rest > 0:
            sizes.append(min(rest, PIECE))
            rest -= sizes[-1]
        if "stall_after" in answer:
            self.wfile.write(body[: answer["stall_after"]])
            self.wfile.flush()
            self.wait_for_hang_up()
            return
        limit = answer.get("close_after")
        delay = answer.get("delay", 0)
        offset = 0
        for size in sizes:
            piece = body[offset:offset + size]
            if limit is not None and offset + len(piece) > limit:
                piece = piece[: max(0, limit - offset)]
                if piece:
                    self.wfile.write(piece)
                self.wfile.flush()
                self.connection.close()
                return
            offset += size
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            if delay:
                time.sleep(delay)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


    def wait_for_hang_up(self):
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up or rejects the certificate is part of the tests


def end_with_the_reader():
    """Ends the process when the reading end of its standard output pipe closes (poll reports
    POLLERR on a pipe's writing end then): the one who started it can no longer stop it."""
    try:
        if not stat.S_ISFIFO(os.fstat(1).st_mode):
            return
    except OSError:
        return
    poller = select.poll()
    poller.register(1, select.POLLERR)

    def watch():
        while True:
            if any(events & (select.POLLERR | select.POLLHUP) for _, events in poller.poll()):
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    folder, cert, key = sys.argv[1:4]
    host, port = (sys.argv[4], int(sys.argv[5])) if len(sys.argv) > 5 else ("127.0.0.1", 0)
    server = Server((host, port), Handler)
    server.folder = folder
    server.lock = threading.Lock()
    if cert != "-":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], os.getpid(), flush=True)
    end_with_the_reader()
    server.serve_forever()


if __name__ == "__main__":
    main()
