# SPDX-License-Identifier: MIT
"""What the fault scenarios share: a page of the web application that runs the bridge commands
the test asks for (it polls /command, so one program run serves many cases), the update server
of the test's own on the update build's address, and the two checks every fault ends with: the
main loop kept serving (the main-loop watch counted beats in every second around the fault) and
the program's temporary folder is empty."""
import socket
import struct
import threading

from program_harness import REPORT_JS, WATCH


LOG_FAILED = r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed \(expected until the updater is configured\): (.*)$'

# Runs "<command> <number>" from /command once per new number and reports the answer.
COMMANDS_PAGE = """<!doctype html><html><head><title>faults</title><script>%s
let done = 0;
async function poll() {
  try {
    const text = (await (await fetch('/command', {cache: 'no-store'})).text()).trim();
    const [command, number] = text.split(' ');
    if (Number(number) > done) {
      done = Number(number);
      let answer;
      try { answer = {ok: true, value: await window.__ORLUNE_BRIDGE__.invoke(command)}; }
      catch (e) { answer = {ok: false, error: String(e)}; }
      report({page: 'answered', command: command, number: done, answer: answer});
    }
  } catch (e) { /* the server is down for a moment: ask again */ }
  setTimeout(poll, 100);
}
poll();
</script></head><body><h1>fault scenarios</h1></body></html>""" % REPORT_JS


class CommandPage:
    """The web application's page that runs commands; `run` returns the report of the answer."""

    def __init__(self, web, host):
        self.web = web
        self.host = host
        self.number = 0
        web.add_page('/command', 'none 0', host=host, content_type='text/plain')

    def ask(self, command):
        """Asks for `command` and returns its number at once (the answer comes as a report)."""
        self.number += 1
        self.web.add_page('/command', '%s %d' % (command, self.number), host=self.host, content_type='text/plain')
        return self.number

    def answer(self, number, timeout=30):
        _, report = self.web.wait_report(lambda host, r: r.get('page') == 'answered' and r.get('number') == number,
                                         timeout=timeout)
        return report

    def run(self, command, timeout=30):
        return self.answer(self.ask(command), timeout)


def watch_lines(program):
    """(arrival time, beats, longest wait in ms) of every main-loop watch line so far."""
    return [(at, int(m.group(1)), int(m.group(2))) for at, m in program.matching_timed(WATCH)]


def assert_main_loop_served(case, program, since, until):
    """Every watch line from `since` to the first one after `until` (arrival times) counted
    beats: a main thread held by the fault would leave a second without any, and the line after
    it would carry the beats that waited."""
    case.wait_for('a watch line after the fault', lambda: [w for w in watch_lines(program) if w[0] > until],
                  timeout=10)
    lines = [w for w in watch_lines(program) if w[0] > since]
    after = [w for w in lines if w[0] > until][:1]
    span = [w for w in lines if w[0] <= until] + after
    case.assertTrue(span, 'the watch reported around the fault')
    idle = [w for w in span if w[1] == 0]
    case.assertEqual(idle, [], 'seconds in which no beat ran on the main thread: %s' % span)


class ResettingListener:
    """Takes every connection and resets it at once (SO_LINGER 0): the connection is made, and
    the first read or write on it fails with "connection reset"."""

    def __init__(self, host, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.accepted += 1
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            connection.close()

    def connections(self):
        with self.lock:
            return self.accepted

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread; the port is free at once
        except OSError:
            pass
        self.listener.close()
