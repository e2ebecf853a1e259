#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows program end to end under Wine, with the stand-in web view.

The program (ORLUNE_STANDIN) is the real program built against loopback hosts: the web
application at http://127.0.0.3:PORT, another site at 127.0.0.4. Its stand-in web view reports
each navigation and page load on standard output and takes commands on standard input (see
shell/win32/standin_webview.cpp), which is how these tests see which address a window shows and
how they act as a page would. The system's handler for web addresses is replaced in the test's
Wine prefix by a capture program (ORLUNE_OPEN_CAPTURE) that writes what it was given to a file.

Needs WINEPREFIX set up by scripts/windows/test (null graphics driver, wineserver running)."""
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

PROGRAM = os.environ.get("ORLUNE_STANDIN", "")
CAPTURE = os.environ.get("ORLUNE_OPEN_CAPTURE", "")
PORT = int(os.environ.get("ORLUNE_E2E_WEB_PORT", "28650"))
WORK = os.environ.get("ORLUNE_E2E_WORK", "/tmp/orlune-windows-e2e")
PREFIX = os.environ.get("WINEPREFIX", "")
WINE = "/usr/lib/wine/wine64"
WEB = "http://127.0.0.3:%d" % PORT
OTHER = "http://127.0.0.4:%d" % PORT
LOCAL = "orlune-app://localhost"
IDENTIFIER = "io.orlune.e2e.desktop"
WAIT = 60  # seconds any one expected line may take on a loaded machine


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def local_app_data():
    user = os.environ.get("USER") or "root"
    return os.path.join(PREFIX, "drive_c", "users", user, "AppData", "Local")


class WebApp:
    """The web application: a loopback HTTP server on 127.0.0.3 (it only has to accept)."""

    def __init__(self):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.3", PORT), Quiet)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class WineProcess:
    """A Windows program under Wine whose output lines are kept as they come (and written to
    `log_path`)."""

    def __init__(self, argv, log_path, env=None):
        os.makedirs(WORK, exist_ok=True)
        self.log_path = log_path
        self.lines = []
        self.changed = threading.Condition()
        full_env = dict(os.environ, WINEDEBUG="-all")
        full_env.update(env or {})  # a test may ask for some of Wine's channels
        self.process = subprocess.Popen([WINE, *argv], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=full_env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        with open(self.log_path, "wb") as log:
            for raw in self.process.stdout:
                log.write(raw)
                log.flush()
                with self.changed:
                    self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                    self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, pattern, start=0):
        """The first line from index `start` on that matches `pattern`; fails after WAIT s."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + WAIT
        with self.changed:
            while True:
                for index in range(start, len(self.lines)):
                    if regex.search(self.lines[index]):
                        return index, self.lines[index]
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    raise AssertionError("no line matching %r; output in %s" % (pattern, self.log_path))
                self.changed.wait(min(remaining, 1.0))

    def mark(self):
        with self.changed:
            return len(self.lines)

    def last_lines(self, count=30):
        """The end of the output so far, for a failure's message."""
        with self.changed:
            return "\n".join(self.lines[-count:])


class Program(WineProcess):
    """One run of the program under Wine."""

    def __init__(self, test_name, env=None, program=None, args=()):
        super().__init__([program or PROGRAM, *args], os.path.join(WORK, test_name + ".log"), env)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def ask_url(self, label):
        start = self.mark()
        self.send("url " + label)
        _, line = self.wait_for(r"^standin (url %s |error no window %s)" % (label, label), start)
        return line.split(" ", 3)[3] if line.startswith("standin url") else None

    def invoke(self, label, page, request_id, name, args=None):
        """A bridge request from the page at `page`; the answer message."""
        start = self.mark()
        body = json.dumps({"id": request_id, "name": name, "args": args or {}})
        self.send("invoke %s %s %s" % (label, page, body))
        _, line = self.wait_for(r'^standin message %s \{.*"id":%d[,}]' % (label, request_id), start)
        return json.loads(line.split(" ", 3)[3])

    def wait_exit(self):
        try:
            return self.process.wait(timeout=WAIT)
        finally:
            self.reader.join(timeout=WAIT)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()  # by its PID: the Windows process is this Unix process
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=WAIT)
        self.process.stdin.close()
        self.process.stdout.close()


class StandinProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (PROGRAM and PREFIX):
            raise unittest.SkipTest("needs ORLUNE_STANDIN and a WINEPREFIX (scripts/windows/test)")
        # Web addresses handed to the system go to the capture program.
        command = '"%s" "%%1"' % windows_path(CAPTURE)
        for scheme in ("http", "https"):
            subprocess.run([WINE, "reg", "add", "HKCR\\%s\\shell\\open\\command" % scheme, "/ve", "/d",
                            command, "/f"], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"))

    def setUp(self):
        self.program = None
        self.web = None
        self.opened = os.path.join(WORK, self.id().split(".")[-1] + ".opened.json")
        if os.path.exists(self.opened):
            os.remove(self.opened)

    def tearDown(self):
        if self.program:
            self.program.stop()
        if self.web:
            self.web.stop()

    def start(self, env=None):
        merged = {"ORLUNE_ARGV_ECHO_FILE": windows_path(self.opened)}
        merged.update(env or {})
        self.program = Program(self.id().split(".")[-1], merged)
        return self.program

    def log_file(self):
        return os.path.join(local_app_data(), IDENTIFIER, "logs", "orlune.log")

    def test_web_app_down_shows_the_offline_screen_then_its_root_once_up(self):
        program = self.start()
        program.wait_for(r"^standin local main 200 text/html \d+ %s/offline.html$" % LOCAL)
        program.wait_for(r"^standin page main finished %s/offline.html$" % LOCAL)
        self.assertEqual(program.ask_url("main"), LOCAL + "/offline.html")
        # The first finished page closes the splash window.
        program.wait_for(r"window splashscreen closed")
        self.assertIsNone(program.ask_url("splashscreen"))

        self.web = WebApp()
        # What the offline screen does on its timer: the retry command, from the local page.
        answer = program.invoke("main", LOCAL + "/offline.html", 1, "retry_connection")
        self.assertEqual(answer, {"id": 1, "ok": None})
        program.wait_for(r"^standin page main finished %s/$" % re.escape(WEB))
        self.assertEqual(program.ask_url("main"), WEB + "/")

        with open(self.log_file(), encoding="utf-8") as log:
            text = log.read()
        self.assertIn("[INFO][orlune_desktop_lib] Starting orlune (production) -> %s\n" % WEB, text)
        self.assertIn("[INFO][orlune_desktop_lib::window] Web app unreachable at startup; showing offline screen\n", text)

    def test_a_load_of_the_web_app_that_fails_for_the_network_shows_the_offline_screen(self):
        self.web = WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        self.web.stop()
        self.web = None
        # 12: COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT; 8 (an invalid answer) is not the network's.
        program.send("fail main %s/reports 8" % WEB)
        program.wait_for(r"^standin failed main error-page %s/reports$" % re.escape(WEB))
        program.send("fail main %s/clients/7 12" % WEB)
        program.wait_for(r"^standin failed main handled %s/clients/7$" % re.escape(WEB))
        program.wait_for(r"^standin page main finished %s/offline.html$" % LOCAL)
        # Once the web application answers, the retry goes back to the address that failed.
        self.web = WebApp()
        answer = program.invoke("main", LOCAL + "/offline.html", 1, "retry_connection")
        self.assertEqual(answer, {"id": 1, "ok": None})
        program.wait_for(r"^standin page main finished %s/clients/7$" % re.escape(WEB))
        with open(self.log_file(), encoding="utf-8") as log:
            self.assertIn("[INFO][orlune_desktop_lib::window] Web app unreachable at %s/clients/7; showing "
                          "offline screen\n" % WEB, log.read())

    def test_a_failed_web_process_loads_the_page_again_and_a_lost_browser_process_makes_the_views_again(self):
        self.web = WebApp()
        program = self.start()
        page = re.escape(WEB + "/login")
        program.wait_for(r"^standin page main finished %s$" % page)
        # The renderer exited (kind 1, reason 3: crashed), then hung (kind 2): the page again.
        for failure in ("1 3", "2"):
            mark = program.mark()
            program.send("process main " + failure)
            program.wait_for(r"^standin process main %s reported$" % (failure if " " in failure else failure + " -1"), mark)
            program.wait_for(r"^standin page main finished %s$" % page, mark)
        # A sub-frame's renderer and the GPU process are not the window's concern.
        mark = program.mark()
        program.send("process main 3 3")
        program.wait_for(r"^standin process main 3 3 ignored$", mark)
        program.send("process main 6 3")
        program.wait_for(r"^standin process main 6 3 ignored$", mark)
        # The browser process (kind 0): a new view, with its scripts, back on the page. The third
        # failure within two minutes: the stopped screen, which carries the address.
        program.send("process main 0")
        program.wait_for(r"^standin process main 0 -1 reported$", mark)
        ready, _ = program.wait_for(r"^standin ready main$", mark)
        stopped = r"^standin page main finished %s/stopped\.html\?address=%s$" % (
            LOCAL, re.escape(urllib.parse.quote(WEB + "/login", safe="")))
        program.wait_for(stopped, ready)
        _, scripts = program.wait_for(r"^standin script main \d+$", ready)
        self.assertGreaterEqual(int(scripts.split()[-1]), 1, "the new view runs the window's scripts")
        with open(self.log_file(), encoding="utf-8") as log:
            text = log.read()
        self.assertIn("[ERROR][orlune_shell::web_process] window main: the web process crashed; loading %s/login "
                      "again\n" % WEB, text)
        self.assertIn("window main: the web process went with the web engine; it failed 3 times within 2 "
                      "minutes, so the stopped screen is shown\n", text)

    def test_web_app_up_opens_the_login_page(self):
        self.web = WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        self.assertEqual(program.ask_url("main"), WEB + "/login")
        # The desktop marker is among the scripts of every top-level document.
        _, line = program.wait_for(r"^standin script main \d+$")
        self.assertGreaterEqual(int(line.split()[-1]), 1)

    def test_local_screens_get_the_dark_colour_and_web_app_pages_the_runtimes_canvas(self):
        program = self.start()
        # The splash and the offline screen are the shell's own: the local screens' colour.
        program.wait_for(r"^standin background splashscreen #080809$")
        start = program.wait_for(r"^standin page main started %s/offline.html$" % LOCAL)[0]
        _, line = program.wait_for(r"^standin background main ", start)
        self.assertEqual(line, "standin background main #080809")
        # The web application's pages: the runtime's own canvas (white, or dark for a page whose
        # color-scheme asks for it), also for its error page.
        self.web = WebApp()
        self.assertEqual(program.invoke("main", LOCAL + "/offline.html", 1, "retry_connection"),
                         {"id": 1, "ok": None})
        start = program.wait_for(r"^standin page main started %s/$" % re.escape(WEB))[0]
        _, line = program.wait_for(r"^standin background main ", start)
        self.assertEqual(line, "standin background main default")
        start = program.mark()
        program.send("fail main %s/reports 8" % WEB)
        program.wait_for(r"^standin failed main error-page %s/reports$" % re.escape(WEB), start)
        _, line = program.wait_for(r"^standin background main ", start)
        self.assertEqual(line, "standin background main default")

    def test_a_remote_page_leads_to_no_local_page_while_local_pages_and_the_program_do(self):
        program = self.start()
        program.wait_for(r"^standin page main finished %s/offline.html$" % LOCAL)
        # The offline screen's own link to another local page goes.
        start = program.mark()
        program.send("navigate main %s/stopped.html" % LOCAL)
        program.wait_for(r"^standin page main finished %s/stopped.html$" % LOCAL, start)
        self.web = WebApp()
        self.assertEqual(program.invoke("main", LOCAL + "/stopped.html", 1, "retry_connection"),
                         {"id": 1, "ok": None})
        program.wait_for(r"^standin page main finished %s/$" % re.escape(WEB))
        # The web application's page, by a click or by a script: refused, the page stays.
        for verb in ("navigate", "script-navigate"):
            start = program.mark()
            program.send("%s main %s/offline.html?%s" % (verb, LOCAL, verb))
            program.wait_for(r"^standin navigation main cancelled %s/offline.html\?%s$" % (LOCAL, verb), start)
            self.assertEqual(program.ask_url("main"), WEB + "/")
        with open(self.log_file(), encoding="utf-8") as log:
            text = log.read()
        for verb in ("navigate", "script-navigate"):
            self.assertEqual(text.count("[DEBUG][orlune_shell::webview] window main: navigation to %s/offline.html?%s "
                                        "refused: only the program opens local pages\n" % (LOCAL, verb)), 1, verb)

    def test_an_answer_goes_only_to_the_page_that_asked(self):
        program = self.start()
        program.wait_for(r"^standin page main finished %s/offline.html$" % LOCAL)
        # A listener whose queue is full: the probe's connection waits until the probe gives up
        # (its time-out never ends it early), so the offline screen's retry is answered after
        # the window went on to the stopped screen.
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.3", PORT))
        listener.listen(0)
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.3", PORT))
            fillers.append(filler)
        try:
            start = program.mark()
            program.send("invoke main %s/offline.html %s" % (
                LOCAL, json.dumps({"id": 7, "name": "retry_connection", "args": {}})))
            program.send("navigate main %s/stopped.html" % LOCAL)
            program.wait_for(r"^standin page main finished %s/stopped.html$" % LOCAL, start)
            dropped = "[DEBUG][orlune_shell::bridge] window main: an answer dropped: the page that asked is gone\n"
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                with open(self.log_file(), encoding="utf-8") as log:
                    if dropped in log.read():
                        break
                time.sleep(0.1)
            with open(self.log_file(), encoding="utf-8") as log:
                self.assertEqual(log.read().count(dropped), 1)
            self.assertEqual([line for line in program.lines[start:] if line.startswith('standin message main {"id":7')], [])
            # The stopped screen's own request is answered.
            self.assertEqual(program.invoke("main", LOCAL + "/stopped.html", 8, "os.type"), {"id": 8, "ok": "windows"})
        finally:
            for filler in fillers:
                filler.close()
            listener.close()

    def test_an_external_address_goes_to_the_system_handler(self):
        self.web = WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        start = program.mark()
        program.send("navigate main %s/elsewhere?a=1&b=2" % OTHER)
        program.wait_for(r"^standin navigation main cancelled %s/elsewhere\?a=1&b=2$" % re.escape(OTHER), start)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.opened), "the system handler was not started")
        with open(self.opened, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["argv"], [OTHER + "/elsewhere?a=1&b=2"])
        self.assertEqual(program.ask_url("main"), WEB + "/login")

    def test_a_hostile_page_hands_no_dangerous_scheme_over_and_cannot_flood(self):
        dangerous = ["search-ms:query=x&crumb=location:%5C%5C127.0.0.4%5Cs", "ms-msdt:/id%20PCWDiagnostic",
                     "ms-officecmd:eyJ9", "ms-settings:privacy", "shell:startup", "smb://127.0.0.4/s/x.exe",
                     "sftp://127.0.0.4/", "ftp://127.0.0.4/", "ghelp:x", "help:x", "chatapp://join/1"]
        command = '"%s" "%%1"' % windows_path(CAPTURE)
        for scheme in ("mailto", "zoommtg") + tuple(url.split(":")[0] for url in dangerous):
            subprocess.run([WINE, "reg", "add", "HKCR\\%s\\shell\\open\\command" % scheme, "/ve", "/d",
                            command, "/f"], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"))
        self.web = WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))

        def opened_after(send):
            """What reaches the capture after `send`, with a listed meeting link clicked last."""
            if os.path.exists(self.opened):
                os.remove(self.opened)
            send()
            start = program.mark()
            program.send("navigate main zoommtg://meet.example.invalid/join?confno=1")
            program.wait_for(r"^standin navigation main cancelled zoommtg:", start)
            deadline = time.monotonic() + WAIT
            while not os.path.exists(self.opened) and time.monotonic() < deadline:
                time.sleep(0.05)
            with open(self.opened, encoding="utf-8") as f:
                return json.load(f)["argv"]

        for url in dangerous:  # each clicked: the capture shows the meeting link after it
            self.assertEqual(opened_after(lambda: program.send("navigate main " + url)),
                             ["zoommtg://meet.example.invalid/join?confno=1"], url)
        self.assertEqual(opened_after(lambda: [program.send("script-navigate main mailto:x@example.invalid"),
                                               program.send("new-window main script %s/popup" % OTHER)]),
                         ["zoommtg://meet.example.invalid/join?confno=1"])
        os.remove(self.opened)
        program.send("navigate main mailto:a@example.invalid?attach=C:%5Cboot.ini&subject=Hi")
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.opened, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["argv"], ["mailto:a@example.invalid?subject=Hi"])
        # A gestureless flood of another host: three leave, the rest are refused with one line each.
        for i in range(8):
            program.send("script-navigate main %s/flood%d" % (OTHER, i))
        program.wait_for(r"^standin navigation main cancelled %s/flood7$" % re.escape(OTHER))
        with open(self.log_file(), encoding="utf-8") as log:
            text = log.read()
        self.assertEqual(len(re.findall(r"flood\d not handed to the system: too many opens", text)), 5)
        for url in dangerous:
            self.assertEqual(text.count("] %s not handed to the system: " % url), 1, url)
        self.assertIn("popup dropped: no user gesture", text)
        self.assertEqual(program.ask_url("main"), WEB + "/login")

    def test_the_two_commands_and_the_access_policy_through_the_bridge(self):
        self.web = WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        page = WEB + "/login"
        cases = [
            (page, "check_for_updates", {"id": 1, "ok": None}),
            (page, "retry_connection", {"id": 2, "ok": None}),
            (page, "os.type", {"id": 3, "error": "Command os.type not allowed by ACL"}),
            (page, "open_auth", {"id": 4, "error": "Command open_auth not found"}),
            (LOCAL + "/offline.html", "os.type", {"id": 5, "ok": "windows"}),
        ]
        for origin, name, expected in cases:
            self.assertEqual(program.invoke("main", origin, expected["id"], name, {"ignored": True}), expected,
                             "%s from %s" % (name, origin))

    def zoom_file(self):
        user = os.environ.get("USER") or "root"
        return os.path.join(PREFIX, "drive_c", "users", user, "AppData", "Roaming", IDENTIFIER, ".zoom.json")

    def press(self, program, chord, outcome):
        start = program.mark()
        program.send("key main " + chord)
        program.wait_for(r"^standin key main %s %s$" % (re.escape(chord), outcome), start)
        return start

    def test_the_browsing_keys_the_runtime_is_given_and_the_zoom_kept(self):
        if os.path.exists(self.zoom_file()):
            os.remove(self.zoom_file())
        self.web = WebApp()
        program = self.start()
        # Test builds have the runtime's tools; only the main window has the browsing keys' zoom.
        program.wait_for(r"^standin settings splashscreen dev-tools=on status-bar=on browser-keys=on "
                         r"zoom-control=off context-menus=on$")
        program.wait_for(r"^standin settings main dev-tools=on status-bar=on browser-keys=on "
                         r"zoom-control=on context-menus=on$")
        _, line = program.wait_for(r"^standin zoom main \d+$")
        self.assertEqual(line, "standin zoom main 100")
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))

        self.press(program, "f5", "runtime reload")
        self.press(program, "ctrl+shift+r", "runtime reload-bypassing-cache")
        self.press(program, "ctrl+f", "runtime find")
        self.press(program, "alt+left", "runtime back")
        self.press(program, "ctrl+p", "shell print")
        start = self.press(program, "ctrl+plus", "shell zoom-in")
        program.wait_for(r"^standin zoom main 110$", start)
        start = self.press(program, "ctrl+plus", "shell zoom-in")
        program.wait_for(r"^standin zoom main 125$", start)
        start = self.press(program, "ctrl+minus", "shell zoom-out")
        program.wait_for(r"^standin zoom main 110$", start)
        with open(self.zoom_file(), encoding="utf-8") as data:
            self.assertEqual(json.load(data), {"main": 1.1})
        # Back or forward into a local screen is cancelled; within the web application it goes.
        start = program.mark()
        program.send("history main %s/offline.html" % LOCAL)
        program.wait_for(r"^standin navigation main cancelled %s/offline.html$" % LOCAL, start)
        program.send("history main %s/second" % WEB)
        program.wait_for(r"^standin page main finished %s/second$" % re.escape(WEB), start)
        program.send("close main")
        self.assertEqual(program.wait_exit(), 0)

        # The next start shows the web application at the kept zoom.
        self.program = program = self.start()
        _, line = program.wait_for(r"^standin zoom main \d+$")
        self.assertEqual(line, "standin zoom main 110")
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))

    def test_on_the_offline_screen_the_keys_do_nothing_but_reload_retries(self):
        program = self.start()
        _, line = program.wait_for(r"^standin zoom main \d+$")
        self.assertEqual(line, "standin zoom main 100")
        program.wait_for(r"^standin page main finished %s/offline.html$" % LOCAL)
        for chord, action in (("ctrl+plus", "zoom-in"), ("ctrl+0", "zoom-reset"), ("ctrl+f", "find"),
                              ("ctrl+p", "print")):
            self.press(program, chord, "swallowed " + action)
        self.press(program, "f5", "swallowed reload")
        deadline = time.monotonic() + WAIT
        wanted = "[INFO][orlune_desktop_lib::window] reload on the offline screen: retrying the connection\n"
        while time.monotonic() < deadline:
            with open(self.log_file(), encoding="utf-8") as log:
                if wanted in log.read():
                    break
            time.sleep(0.1)
        else:
            self.fail("no retry after F5 on the offline screen")
    def test_permission_requests_get_the_programs_answers(self):
        # The runtime's kind numbers in, the state the program sets out: 0 leaves the question to
        # the runtime, 1 allows (for this run), 2 denies.
        self.web = WebApp()
        program = self.start()
        program.wait_for(r"^standin page main finished %s/login$" % re.escape(WEB))
        cases = [
            (4, WEB + "/login", "1 notifications " + WEB),
            (2, WEB + "/meeting", "0 camera " + WEB),
            (1, WEB + "/", "0 microphone " + WEB),
            (3, WEB + "/", "0 location " + WEB),
            (6, WEB + "/", "0 clipboard read " + WEB),
            (13, WEB + "/", "1 persistent storage " + WEB),
            (4, OTHER + "/frame", "2 notifications " + OTHER),
            (2, OTHER + "/frame", "2 camera " + OTHER),
            (3, OTHER + "/frame", "2 location " + OTHER),
            (4, LOCAL + "/offline.html", "2 notifications null"),
        ]
        for kind, origin, expected in cases:
            start = program.mark()
            program.send("permission main %d %s" % (kind, origin))
            _, line = program.wait_for(r"^standin permission main ", start)
            self.assertEqual(line, "standin permission main " + expected, origin)
        denied = [line for line in open(self.log_file(), encoding="utf-8")
                  if "[DEBUG][orlune_desktop_lib::permissions]" in line and "denied" in line]
        self.assertEqual(len(denied), 4, denied)

    def test_closing_the_main_window_ends_the_program_with_0(self):
        program = self.start()
        program.wait_for(r"^standin page main finished %s/offline.html$" % LOCAL)
        program.wait_for(r"window splashscreen closed")
        program.send("close main")
        self.assertEqual(program.wait_exit(), 0)

    def test_an_unusable_log_folder_ends_the_program_with_101_naming_it(self):
        blocker = os.path.join(local_app_data(), IDENTIFIER)
        saved = blocker + ".saved"
        if os.path.exists(blocker):
            shutil.move(blocker, saved)
        try:
            with open(blocker, "w") as f:
                f.write("a file where the folder should be")
            program = self.start()
            self.assertEqual(program.wait_exit(), 101)
            output = "\n".join(program.lines)
            self.assertIn("error while running the orlune desktop application", output)
            self.assertIn("AppData\\Local\\%s" % IDENTIFIER, output)
        finally:
            os.remove(blocker)
            if os.path.exists(saved):
                shutil.move(saved, blocker)


if __name__ == "__main__":
    unittest.main()
