#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Page tests in headless Chromium.

Writes the built page bundle out with the page_dump tool, serves it with the harness from a
loopback HTTP server, loads a page in headless Chromium under virtual time (so the offline
screen's 6 s / 7 s rhythm runs fast and the same way every time), and checks what the
harness recorded. One case per run:

    run_page_tests.py --chromium PATH --dump-tool PATH --work DIR CASE

Screenshot cases write PNGs into DIR/screens and check their colours against the tokens.
"""

import argparse
import html
import http.server
import json
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
HARNESS_TAG = b'<script src="/__harness__/harness.js"></script>'

GOLD = (0xC9, 0xA8, 0x4C)
BG0 = (0x08, 0x08, 0x09)
BG1 = (0x0F, 0x0F, 0x11)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_eq(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


# --- Serving -----------------------------------------------------------------------------

class Handler(http.server.SimpleHTTPRequestHandler):
    """Serves the dumped bundle; pages asked for with ?scenario= get the harness first."""

    extensions_map = {
        ".html": "text/html; charset=utf-8",
        ".js": "text/javascript; charset=utf-8",
        ".css": "text/css; charset=utf-8",
        "": "application/octet-stream",
    }

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path.endswith(".html") and "scenario=" in query:
            page = Path(self.directory) / path.lstrip("/")
            if not page.is_file():
                self.send_error(404)
                return
            body = page.read_bytes().replace(b"<head>", b"<head>\n    " + HARNESS_TAG, 1)
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class Server:
    def __init__(self, root):
        handler = lambda *a, **k: Handler(*a, directory=str(root), **k)  # noqa: E731
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


# --- Chromium ----------------------------------------------------------------------------

def chromium(args, options, url, extra):
    with tempfile.TemporaryDirectory(prefix="orlune-pages-") as profile:
        command = [
            args.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "--hide-scrollbars", "--force-device-scale-factor=1",
            f"--user-data-dir={profile}",
            f"--virtual-time-budget={options['budget']}",
        ]
        if options.get("reduced_motion"):
            command.append("--force-prefers-reduced-motion")
        command += extra + [url]
        done = subprocess.run(command, capture_output=True, timeout=120, check=False)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace")[-4000:])
        raise Failure(f"chromium exited with {done.returncode}")
    return done.stdout.decode()


def run_page(args, base, page, scenario, budget, reduced_motion=False):
    dom = chromium(args, {"budget": budget, "reduced_motion": reduced_motion},
                   f"{base}/{page}?scenario={scenario}", ["--dump-dom"])
    match = re.search(r'<pre id="orlune-test-results">(.*?)</pre>', dom, re.S)
    expect(match is not None, f"no results in the page; DOM was:\n{dom[-3000:]}")
    results = json.loads(html.unescape(match.group(1)))
    print(json.dumps(results, indent=1, ensure_ascii=False)[:20000])
    return results


def changes(results, element_id):
    return [(e["t"], e["value"]) for e in results["events"]
            if e["type"] == "change" and e["id"] == element_id]


def invokes(results):
    return [(e["t"], e["name"], e["args"]) for e in results["events"] if e["type"] == "invoke"]


def hint(n):
    return f"Retrying automatically in {n}s\u2026"


IDLE = "enabled|Try again"
BUSY = "disabled|Reconnecting\u2026"


def near(actual, expected, tolerance=30):
    return abs(actual - expected) <= tolerance


def expect_times(actual, expected, what, tolerance=30):
    expect(len(actual) == len(expected) and all(near(a, e, tolerance)
                                                for a, e in zip(actual, expected)),
           f"{what}: expected times {expected}, got {actual}")


def base_time(results):
    """When the offline page loaded, on its countdown's clock. The hints after the first are
    written by the page's interval timer, exactly one second apart on the engine's virtual clock.
    Inside a task that clock moves with real time, and while the page starts up (module
    evaluation, first layout and paint) a loaded machine makes the first hint, and sometimes the
    second, show up to a few hundred milliseconds late in the record. An observation is never
    early, so the load time is the earliest that the ticks allow; the first two hints must not
    come before it."""
    hints = [t for t, v in changes(results, "autohint") if v]
    expect(len(hints) >= 3, f"the countdown did not tick: hints at {hints}")
    loaded = min(t - 1000 * i for i, t in enumerate(hints) if i > 0)
    expect(loaded - 2 <= hints[0] < hints[1] < hints[2] and hints[1] >= loaded + 998,
           f"hints at {hints[:3]}, load at {loaded}")
    return loaded


def check_retries(results, t0, starts, answer_ms, idle_count):
    """Retries start (button busy) exactly at `starts`; each calls the command soon after (the
    bridge module may still have to load) and the button is idle again 1500 ms after the
    answer. `idle_count`: how many of the retries had ended when the page finished."""
    states = [(t - t0, v) for t, v in changes(results, "retry")]
    calls = [t - t0 for t, _, _ in invokes(results)]
    expected = [IDLE]
    for i in range(len(starts)):
        expected += [BUSY] + ([IDLE] if i < idle_count else [])
    expect_eq([v for _, v in states], expected, "button states")
    expect_times([t for t, v in states if v == BUSY], starts, "retry starts")
    expect_eq(len(calls), len(starts), "number of calls")
    expect(all(start - 2 <= call < start + 250 for start, call in zip(starts, calls)),
           f"calls {calls} do not follow the retry starts {starts}")
    expect_times([t for t, v in states[1:] if v == IDLE],
                 [call + answer_ms + 1500 for call in calls[:idle_count]], "cool-down ends")
    return calls


def check_frame(checks, screen):
    expect_eq(checks["lang"], "en", "lang")
    expect_eq(checks["dataScreen"], screen, "data-screen")
    expect_eq(checks["mainCount"], 1, "number of main elements")
    expect_eq(checks["mainClass"], f"screen screen--{screen}", "main classes")
    expect(checks["mainDrag"], "main lacks the page-drag attribute")
    expect(all(value == "none" for value in checks["userSelect"]),
           f"text is selectable: {checks['userSelect']}")
    expect_eq(checks["selectedText"], "", "text selected by select-all")
    expect_eq(checks["bodyBackground"], "rgb(8, 8, 9)", "body background")
    expect_eq(checks["tokens"]["--gold"], "#c9a84c", "--gold")
    expect_eq(checks["tokens"]["--bg0"], "#080809", "--bg0")


# --- Cases -------------------------------------------------------------------------------

def case_splash_status(args, base):
    r = run_page(args, base, "splash.html", "splash_status", 5000)
    expect_eq(r["errors"], [], "page errors")
    listens = [e["event"] for e in r["events"] if e["type"] == "listen"]
    expect_eq(listens, ["splash:status"], "listened events")
    texts = [v for _, v in changes(r, "status")]
    # Parsed text, then each string payload; numbers, objects, null and other events change
    # nothing, markup is text, and of two events in a row the later wins.
    expect_eq(texts, ["Starting\u2026", "Checking for updates\u2026",
                      "<b>Almost</b> there & <i>ready</i>", "Second"], "status texts")
    expect_eq(r["checks"]["markupChildren"], 0, "elements made from the markup payload")
    c = r["checks"]
    check_frame(c, "splash")
    expect_eq(c["title"], "orlune", "title")
    expect_eq(c["texts"]["tagline"], "Client visibility for marketing agencies", "tagline")
    expect_eq(c["wordSize"], "21px", "splash word mark")


def case_splash_no_bridge(args, base):
    r = run_page(args, base, "splash.html", "splash_no_bridge", 3000)
    expect_eq(r["errors"], [], "page errors")
    expect_eq(r["console"], [], "console errors")
    c = r["checks"]
    expect_eq(c["texts"]["status"], "Starting\u2026", "status")
    expect_eq(c["texts"]["tagline"], "Client visibility for marketing agencies", "tagline")
    expect('class="logo"' in c["brandHtml"], "no logo in the brand slot")
    expect_eq(c["spinnerAnimation"], "spin", "spinner animation")
    expect_eq(c["spinnerDuration"], "0.8s", "spinner period")
    expect_eq(c["mainAnimation"], "fade-in", "splash entrance")


def case_kit(args, base):
    r = run_page(args, base, "splash.html", "kit", 3000)
    expect_eq(r["errors"], [], "page errors")
    kit = r["checks"]["kit"]
    expect_eq(kit["appInfo"], {"productName": "orlune",
                               "tagline": "Client visibility for marketing agencies"}, "AppInfo")
    expect_eq(kit["timing"], {"autoRetryMs": 6000, "retryCooldownMs": 1500}, "Timing")
    for size, word in (("28", "15px"), ("40", "21px"), ("48", "25px"), ("undefined", "21px")):
        logo = kit["sizes"][size]
        expect_eq(logo["wordSize"], word, f"word mark at {size}")
        expect_eq(logo["svgWidth"], "40" if size == "undefined" else size, f"logo at {size}")
        expect_eq((logo["role"], logo["label"], logo["word"], logo["accent"]),
                  ("img", "orlune", "orlune", "une"), f"lock-up at {size}")
        expect_eq((logo["display"], logo["gap"]), ("inline-flex", "10px"), "logo layout")
    svg = kit["svg"]
    expect_eq((svg["width"], svg["height"], svg["viewBox"], svg["fill"], svg["ariaHidden"]),
              ("33", "33", "0 0 32 32", "none", "true"), "svg attributes")
    expect_eq(kit["defaultSvgWidth"], "40", "default logo size")
    parts = [(p["tag"], p["d"], p["fill"] or p["stroke"]) for p in svg["parts"]]
    expect_eq(parts, [
        ("rect", None, "#161618"),
        ("path", "M16 5C9.373 5 4 10.373 4 17C4 21.5 6.5 25.4 10.2 27.5", "#C9A84C"),
        ("path", "M16 10C12.134 10 9 13.134 9 17C9 19.5 10.3 21.7 12.3 23", "#7A6430"),
        ("path", "M16 17L22 17", "#C9A84C"),
        ("circle", None, "#C9A84C"),
        ("path", "M16 5L22 5", "#C9A84C"),
    ], "logo drawing")
    for p in svg["parts"]:
        if p["tag"] == "path":
            expect_eq((p["width"], p["cap"]), ("2.4", "round"), "stroke")
    tokens = r["checks"]["tokens"]
    expect_eq(tokens, {"--bg0": "#080809", "--bg1": "#0f0f11", "--gold": "#c9a84c",
                       "--gold-2": "#e2c06a", "--text-0": "#f2f0ea", "--text-2": "#7e7b73",
                       "--red": "#e5534b", "--ease": "cubic-bezier(.22, 1, .36, 1)"}, "tokens")


def case_splash_reduced_motion(args, base):
    r = run_page(args, base, "splash.html", "splash_no_bridge", 3000, reduced_motion=True)
    c = r["checks"]
    expect_eq(c["spinnerAnimation"], "none", "spinner animation with reduced motion")
    expect_eq(c["mainAnimation"], "none", "splash entrance with reduced motion")


def case_offline_rhythm(args, base):
    r = run_page(args, base, "offline.html", "offline_rhythm", 24000)
    expect_eq(r["errors"], [], "page errors")
    t0 = base_time(r)
    hints = [(t - t0, v) for t, v in changes(r, "autohint") if v]
    expected = [6, 5, 4, 3, 2, 1, 0] * 3 + [6]
    expect_eq([v for _, v in hints][:len(expected)], [hint(n) for n in expected], "hint values")
    # base_time has checked the first two hints against the load time.
    expect_times([t for t, _ in hints][2:len(expected)], [1000 * i for i in range(2, len(expected))],
                 "hint times")
    expect_eq([(name, a) for _, name, a in invokes(r)], [("retry_connection", {})] * 3, "calls")
    # First retry 6 s after load, then every 7 s; busy until 1500 ms after the 200 ms answer.
    check_retries(r, t0, [6000, 13000, 20000], 200, 3)
    c = r["checks"]
    check_frame(c, "offline")
    expect_eq(c["title"], "orlune \u2014 Offline", "title")
    expect_eq(c["texts"]["title"], "Can't reach orlune", "heading")
    expect_eq(" ".join(c["texts"]["message"].split()),
              "We couldn't connect to the orlune servers. Check your internet connection "
              "\u2014 we'll keep trying automatically.", "message")
    expect_eq(c["wordSize"], "15px", "offline word mark")
    expect_eq(c["cardAnimation"], "fade-in-up", "card entrance")
    expect_eq(c["cardDuration"], "0.45s", "card entrance duration")


def case_offline_double_click(args, base):
    r = run_page(args, base, "offline.html", "offline_double_click", 8000)
    expect_eq(r["errors"], [], "page errors")
    t0 = base_time(r)
    # One retry; disabled until 1.5 s after the 300 ms answer.
    check_retries(r, t0, [2500], 300, 1)


def case_offline_slow_retry(args, base):
    r = run_page(args, base, "offline.html", "offline_slow_retry", 16000)
    expect_eq(r["errors"], [], "page errors")
    t0 = base_time(r)
    # Clicked at 2 s, answered at 10 s, idle at 11.5 s: the retry due at 6 s is skipped and the
    # rhythm goes on, so the next one is at 13 s.
    check_retries(r, t0, [2000, 13000], 8000, 1)
    hints = [(t - t0, v) for t, v in changes(r, "autohint") if v]
    expect_eq([v for _, v in hints][:14], [hint(n) for n in [6, 5, 4, 3, 2, 1, 0] * 2],
              "hint values")
    expect_times([t for t, _ in hints][2:14], [1000 * i for i in range(2, 14)], "hint times")


def case_offline_rejected(args, base):
    r = run_page(args, base, "offline.html", "offline_rejected", 16000)
    expect_eq(r["errors"], [], "page errors")
    t0 = base_time(r)
    calls = check_retries(r, t0, [6000, 13000], 100, 1)
    lines = [(e["t"] - t0, e["args"]) for e in r["console"]]
    expect_eq([a for _, a in lines],
              [["[offline] retry_connection failed",
                "Command retry_connection not allowed by ACL"]] * 2, "console errors")
    expect_times([t for t, _ in lines], [call + 100 for call in calls], "console error times")


def case_offline_no_bridge(args, base):
    r = run_page(args, base, "offline.html", "offline_no_bridge", 16000)
    expect_eq(r["errors"], [], "page errors")
    t0 = base_time(r)
    lines = [(e["t"] - t0, e["args"]) for e in r["console"]]
    expect_eq([a for _, a in lines], [["[offline] retry_connection failed",
                                       "orlune bridge unavailable"]] * 2, "console errors")
    expect(all(start - 2 <= t < start + 250 for (t, _), start in zip(lines, [6000, 13000])),
           f"console errors at {[t for t, _ in lines]}")


def case_offline_reduced_motion(args, base):
    r = run_page(args, base, "offline.html", "offline_reduced", 5000, reduced_motion=True)
    c = r["checks"]
    expect_eq(c["cardAnimation"], "none", "card entrance with reduced motion")
    t0 = base_time(r)
    hints = [(t - t0, v) for t, v in changes(r, "autohint") if v]
    expect_eq([v for _, v in hints], [hint(6), hint(5), hint(4)], "countdown with reduced motion")


def case_welcome_first_visit(args, base):
    r = run_page(args, base, "welcome.html", "welcome_first_visit", 3000)
    c = r["checks"]
    check_frame(c, "welcome")
    expect_eq(c["title"], "orlune", "title")
    expect_eq([v for _, v in changes(r, "welcome")], ["hidden", "shown"], "screen visibility")
    expect_eq(c["mainDisplay"], "flex", "screen layout")
    expect_eq(c["wordSize"], "25px", "welcome word mark")
    expect_eq(c["returning"], None, "flag before the click")
    expect_eq(c["returningAfter"], "1", "flag after the click")
    t = c["texts"]
    expect_eq((t["headline"], t["subtitle"], t["login"], t["signup"], t["foot"]),
              ("Welcome to orlune", "Client visibility for marketing agencies", "Log in",
               "Create account", "Sign in to your agency workspace to continue."), "texts")
    expect_eq([(n, a) for _, n, a in invokes(r)],
              [("open_auth", {"target": "login"}), ("open_auth", {"target": "signup"})], "calls")


def case_welcome_returning(args, base):
    r = run_page(args, base, "welcome.html", "welcome_returning", 3000)
    expect_eq([(n, a) for _, n, a in invokes(r)], [("open_auth", {"target": "login"})], "calls")
    expect_eq([v for _, v in changes(r, "welcome")], ["hidden"], "screen visibility")
    expect_eq(r["checks"]["mainDisplay"], "none", "hidden screen layout")
    # The hand-over's rejection is the page's last act; the page does not catch it.
    expect_eq(r["errors"], ["unhandled rejection: Command open_auth not found"], "page errors")


def case_welcome_no_storage(args, base):
    r = run_page(args, base, "welcome.html", "welcome_no_storage", 3000)
    expect_eq(r["checks"]["returning"], "unreadable: SecurityError", "storage")
    expect_eq([v for _, v in changes(r, "welcome")], ["hidden", "shown"], "screen visibility")
    expect_eq([(n, a) for _, n, a in invokes(r)], [("open_auth", {"target": "login"})], "calls")


def case_welcome_no_bridge(args, base):
    r = run_page(args, base, "welcome.html", "welcome_no_bridge", 3000)
    expect_eq(r["errors"], [], "page errors")
    expect_eq(r["console"], [], "console errors")
    expect_eq([v for _, v in changes(r, "welcome")], ["hidden", "shown"], "screen visibility")
    expect_eq(r["checks"]["returningAfter"], "1", "flag after the click")
    r = run_page(args, base, "welcome.html", "welcome_no_bridge_returning", 3000)
    expect_eq([v for _, v in changes(r, "welcome")], ["hidden", "shown"],
              "screen visibility for a returning user without the bridge")


# --- Screenshots -------------------------------------------------------------------------

def read_png(path):
    """Decodes an 8-bit RGB or RGBA PNG into (width, height, rows of (r, g, b))."""
    data = Path(path).read_bytes()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            expect(depth == 8 and colour in (2, 6), f"unexpected PNG format {depth}/{colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def close(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def screenshot(args, base, page, size, name):
    out = Path(args.work) / "screens" / f"{name}.png"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.unlink(missing_ok=True)
    # With reduced motion: the screens' fade-ins run on the compositor in real time, not in the
    # budget's virtual time, and a busy machine's screenshot caught the offline card half faded
    # in. What is checked here is each screen as it settles.
    chromium(args, {"budget": 2500, "reduced_motion": True}, f"{base}/{page}?scenario=screenshot",
             [f"--screenshot={out}", f"--window-size={size[0]},{size[1]}"])
    expect(out.is_file(), f"no screenshot {out}")
    width, height, rows = read_png(out)
    expect_eq((width, height), size, f"{name} size")
    # Dark page background at the corners.
    for x, y in ((2, 2), (width - 3, 2), (2, height - 3), (width - 3, height - 3)):
        expect(close(rows[y][x], BG0), f"{name}: corner ({x}, {y}) is {rows[y][x]}, not --bg0")
    # Gold accent, and it sits in the middle band of the window (the centred column).
    gold = [(x, y) for y in range(height) for x in range(width) if close(rows[y][x], GOLD, 16)]
    expect(len(gold) > 40, f"{name}: no gold accent ({len(gold)} pixels)")
    xs = sorted(x for x, _ in gold)
    middle = xs[len(xs) // 2]
    expect(abs(middle - width / 2) < width * 0.1, f"{name}: gold is not centred (x {middle})")
    print(f"{name}: {width}x{height}, {len(gold)} gold pixels, centred at x {middle}")
    return width, height, rows


def case_screenshots(args, base):
    screenshot(args, base, "splash.html", (440, 320), "splash")
    width, height, rows = screenshot(args, base, "offline.html", (1280, 800), "offline")
    # The card: --bg1 around the middle of the window, not at its sides.
    expect(close(rows[height // 2][width // 2 - 180], BG1, 6), "offline: no card in the centre")
    expect(close(rows[height // 2][width // 2 - 300], BG0, 6), "offline: card wider than 440px")
    screenshot(args, base, "welcome.html", (1280, 800), "welcome")
    width, height, rows = screenshot(args, base, "stopped.html", (1280, 800), "stopped")
    expect(close(rows[height // 2][width // 2 - 180], BG1, 6), "stopped: no card in the centre")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--dump-tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    work = Path(args.work)
    root = work / "www"
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    subprocess.run([args.dump_tool, str(root)], check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(HERE / "harness", root / "__harness__")
    try:
        with Server(root) as base:
            CASES[args.case](args, base)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
