# SPDX-License-Identifier: MIT
"""The program's end-to-end build variants as the tests and the benchmarks meet them: the
programs (paths from the environment, as ctest sets them), the fixed loopback addresses and
ports compiled into them, and the log lines both wait for."""
import os

PROGRAM = os.environ.get('ORLUNE_E2E_PROGRAM', 'orlune_e2e')
SILENT_PROGRAM = os.environ.get('ORLUNE_E2E_SILENT_PROGRAM', 'orlune_e2e_silent')
INSECURE_PROGRAM = os.environ.get('ORLUNE_E2E_INSECURE_PROGRAM', 'orlune_e2e_insecure')
SHIPPED_PROGRAM = os.environ.get('ORLUNE_SHIPPED_PROGRAM', 'orlune')
WEB_PORT = int(os.environ.get('ORLUNE_E2E_WEB_PORT', '28613'))
SILENT_PORT = int(os.environ.get('ORLUNE_E2E_SILENT_PORT', '28614'))
UPDATE_PORT = int(os.environ.get('ORLUNE_E2E_UPDATE_PORT', '28615'))

WEB_HOST = '127.0.0.3'    # the web application of the test build
OTHER_HOST = '127.0.0.4'  # another site
WEB_APP = 'http://%s:%d' % (WEB_HOST, WEB_PORT)
OTHER_SITE = 'http://%s:%d' % (OTHER_HOST, WEB_PORT)

SPLASH_SIZE = (440, 320)

# Log lines (the line format puts the target in brackets before the message).
LOG_UNREACHABLE = r'\[INFO\]\[orlune_desktop_lib::window\] Web app unreachable at startup; showing offline screen$'
LOG_STILL_OFFLINE = r'\[INFO\]\[orlune_desktop_lib::commands\] retry_connection: still offline$'
LOG_SPLASH_CLOSED = r'\[orlune_shell::window\] window splashscreen closed$'
LOG_MAIN_CREATED = r'\[orlune_shell::window\] window main created$'
LOG_MAIN_CLOSED = r'\[orlune_shell::window\] window main closed$'
# The main-loop watch of the test-instrumented builds, once a second.
WATCH = r'\[DEBUG\]\[orlune_desktop_lib\] main loop watch: (\d+) beats, longest wait (\d+) ms$'
