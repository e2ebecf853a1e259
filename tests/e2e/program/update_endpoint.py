# SPDX-License-Identifier: MIT
"""Loopback stand-ins for what the test builds' update client and web view talk to.

StalledEndpoint: a listener on the test build's update endpoint that accepts every connection
and then says nothing, so an update task that asks it for the manifest waits in its TLS
handshake until the listener lets go. Each update task opens one connection for its manifest
request, so the connections counted are the manifest requests made.

ConnectProxy: a small HTTP proxy (CONNECT tunnels and absolute-form requests) that reaches
addresses through a table of its own, so a host the program cannot reach directly is reachable
through it. It records every request line.

UpdateServer: an HTTPS update server for the update-notice build (its test CA and release keys
come from ORLUNE_E2E_UPDATE_PKI, which ctest sets)."""
import base64
import json
import os
import socket
import subprocess
import threading
import urllib.parse

from program_harness import UPDATE_PORT

PKI = os.environ.get('ORLUNE_E2E_UPDATE_PKI', '')
SERVER = os.environ.get('ORLUNE_UPDATE_SERVER_SCRIPT', 'update_server.py')
UPDATE_HOST = '127.0.0.3'


class StalledEndpoint:

    def __init__(self, host, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.held = []
        self.accepted = 0
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.closed:
                    connection.close()
                    return
                self.accepted += 1
                self.held.append(connection)

    def connections(self):
        with self.lock:
            return self.accepted

    def release(self):
        """Hangs up on every connection held so far: their update tasks fail at once."""
        with self.lock:
            held, self.held = self.held, []
        for connection in held:
            connection.close()

    def close(self):
        with self.lock:
            self.closed = True
        # A listener closed while its thread waits in accept() keeps the port until that thread
        # wakes: shutdown() wakes it, so the next test can listen there at once.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.release()


def _pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _read_head(connection):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return None, b''
        data += chunk
    head, rest = data.split(b'\r\n\r\n', 1)
    return head.decode('latin-1'), rest


class ConnectProxy:

    def __init__(self, routes):
        """routes: {(host, port): (real host, real port)}; other addresses get 502."""
        self.routes = routes
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.url = 'http://127.0.0.1:%d' % self.port
        self.lock = threading.Lock()
        self.requests = []  # request lines
        threading.Thread(target=self._accept, daemon=True).start()

    def request_lines(self):
        with self.lock:
            return list(self.requests)

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _upstream(self, host, port):
        real = self.routes.get((host, port))
        if real is None:
            return None
        try:
            return socket.create_connection(real, timeout=5)
        except OSError:
            return None

    def _serve(self, client):
        try:
            head, rest = _read_head(client)
            if head is None:
                client.close()
                return
            lines = head.split('\r\n')
            method, target, version = lines[0].split(' ', 2)
            with self.lock:
                self.requests.append(lines[0])
            if method == 'CONNECT':
                host, port = target.rsplit(':', 1)
                upstream = self._upstream(host, int(port))
                if upstream is None:
                    client.sendall(b'HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
                    client.close()
                    return
                upstream.settimeout(None)
                client.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')
                if rest:
                    upstream.sendall(rest)
            else:
                address = urllib.parse.urlsplit(target)
                upstream = self._upstream(address.hostname, address.port or 80)
                if upstream is None:
                    client.sendall(b'HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
                    client.close()
                    return
                upstream.settimeout(None)
                path = address.path or '/'
                if address.query:
                    path += '?' + address.query
                # One request per connection: the upstream and the client are told to close.
                headers = [h for h in lines[1:] if h.split(':', 1)[0].strip().lower()
                           not in ('connection', 'proxy-connection', 'keep-alive')]
                request = '\r\n'.join(['%s %s %s' % (method, path, version)] + headers +
                                      ['Connection: close', '', ''])
                upstream.sendall(request.encode('latin-1') + rest)
                response_head, response_rest = _read_head(upstream)
                if response_head is None:
                    client.close()
                    upstream.close()
                    return
                response_lines = [h for h in response_head.split('\r\n') if h.split(':', 1)[0].strip().lower()
                                  not in ('connection', 'keep-alive')]
                client.sendall('\r\n'.join(response_lines + ['Connection: close', '', '']).encode('latin-1')
                               + response_rest)
            back = threading.Thread(target=_pipe, args=(upstream, client), daemon=True)
            back.start()
            _pipe(client, upstream)
            back.join(timeout=30)
            client.close()
            upstream.close()
        except (OSError, ValueError):
            client.close()

    def close(self):
        self.listener.close()


class UpdateServer:
    """update_server.py (tests/support) on the update build's address: HTTPS with the test CA's
    certificate, answering from a routes table the test rewrites."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, 'update-server')
        os.makedirs(self.folder, exist_ok=True)
        self.process = subprocess.Popen(
            ['python3', SERVER, self.folder, os.path.join(PKI, 'server.pem'), os.path.join(PKI, 'server.key'),
             UPDATE_HOST, str(UPDATE_PORT)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if not self.process.stdout.readline():
            raise RuntimeError('the update server did not start')

    def url(self, path):
        return 'https://%s:%d%s' % (UPDATE_HOST, UPDATE_PORT, path)

    def routes(self, table):
        with open(os.path.join(self.folder, 'routes.json.new'), 'w') as f:
            json.dump(table, f)
        os.replace(os.path.join(self.folder, 'routes.json.new'), os.path.join(self.folder, 'routes.json'))

    def signed_manifest(self, version, package, key='release', signed_as=None, file='package'):
        """The manifest of release `version` whose package is the file `package` (served at
        /package), signed as the release command signs: the trusted comment names the file and
        the version (`signed_as`, by default `version`: another one is an old release served under
        a newer version)."""
        signature = package + '.minisig'
        if os.path.exists(signature):
            os.remove(signature)
        comment = 'timestamp:1767225600\tfile:%s\tversion:%s\thashed' % (file, signed_as or version)
        subprocess.run(['minisign', '-S', '-s', os.path.join(PKI, key + '.key'), '-m', package,
                        '-t', comment], check=True, capture_output=True, timeout=60)
        with open(signature, 'rb') as f:
            encoded = base64.b64encode(f.read()).decode()
        return json.dumps({'version': version, 'url': self.url('/package'), 'signature': encoded})

    def publish(self, version, package, key='release'):
        """`package` (a file) as release `version`, signed with the release key or the other one."""
        self.routes({'/desktop/latest.json': {'body': self.signed_manifest(version, package, key)},
                     '/package': {'body_file': package}})

    def requested_paths(self):
        """The path of every request the server has had, in order."""
        try:
            with open(os.path.join(self.folder, 'requests.jsonl'), encoding='utf-8') as f:
                return [json.loads(line)['path'] for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()
