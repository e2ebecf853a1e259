# SPDX-License-Identifier: MIT
"""The log file's faults, end to end (both need root to mount; they skip otherwise):

- the log folder made read-only after start: a read-only bind mount made in the program's own
  mount namespace (`unshare -m`, then `nsenter` once it runs; root writes through mode bits, so
  chmod would not do). Lines keep going to the open file until it is full; the rotation then
  cannot delete it: each record is reported on standard error ("Error performing logging." with
  the reason), standard output keeps every line and the program runs on;
- the disk full while the log is written: a 64 KiB tmpfs as the state folder, filled up by the
  test. Each record that does not fit is reported on standard error; once there is room again
  the lines land whole (no line cut short by the full disk, none glued to another).

Each ends with the main loop serving (the page's commands are answered, the watch counts beats
every second), exit code 0 and nothing left in the program's temporary folder."""
import os
import re
import shutil
import subprocess
import time

from faults import COMMANDS_PAGE, CommandPage, assert_main_loop_served
from program_harness import LOG_MAIN_CREATED, PROGRAM, WEB_HOST, ProgramTestCase, main

IDENTIFIER = 'io.orlune.e2e.desktop'
WHOLE_LINE = re.compile(r'^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] ')
LOG_UPDATE_FAILED = r'\[WARN\]\[orlune_desktop_lib::updater\] Update check failed'
REPORTED = r'^Error performing logging\.$'


def needs_root(case, *tools):
    if os.geteuid() != 0:
        case.skipTest('needs root to mount a file system')
    for tool in tools:
        if not shutil.which(tool):
            case.skipTest('needs %s' % tool)


class LogFaults(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.web.add_page('/login', COMMANDS_PAGE, host=WEB_HOST)
        self.page = CommandPage(self.web, WEB_HOST)
        self.tmp = os.path.join(self.folder, 'tmp')
        os.makedirs(self.tmp)
        self.logs = os.path.join(self.home, 'state', IDENTIFIER, 'logs')
        self.log_file = os.path.join(self.logs, 'orlune.log')

    def start(self, argv):
        env = self.environment()
        env['TMPDIR'] = self.tmp
        program = self.start_program(argv, env=env)
        program.wait_line(LOG_MAIN_CREATED, timeout=60)
        self.page.run('none')  # the page runs
        return program

    def logging_error(self, program, count):
        """The `count`-th report on standard error: its "logging error:" line."""
        self.wait_for('%d reports on standard error' % count,
                      lambda: len(program.matching(r'^\tlogging error: ')) >= count, timeout=60)
        return program.matching(r'^\tlogging error: ')[count - 1]

    def read_log(self):
        with open(self.log_file, 'rb') as data:
            return data.read().decode('utf-8')

    def test_a_log_folder_made_read_only_after_start(self):
        needs_root(self, 'unshare', 'nsenter', 'mount')
        # The file is most of the way to its 40000-byte limit when the program starts.
        os.makedirs(self.logs, mode=0o700)
        filler = '[2026-12-14][08:55:57][INFO][orlune_desktop_lib] an earlier line\n'
        with open(self.log_file, 'w') as out:
            out.write(filler * (30000 // len(filler)))
        program = self.start(['unshare', '-m', '--propagation', 'private', PROGRAM])
        made = subprocess.run(['nsenter', '-t', str(program.process.pid), '-m', 'sh', '-c',
                               'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1"', 'sh', self.logs],
                              capture_output=True, text=True, timeout=30)
        if made.returncode != 0:
            self.skipTest('cannot mount the folder read-only: %s' % made.stderr.strip())
        read_only_at = time.monotonic()

        # Lines go on until the file is full; its rotation cannot delete it.
        for _ in range(200):
            if program.matching(REPORTED):
                break
            self.page.run('check_for_updates')
        first = self.logging_error(program, 1)
        self.assertEqual(first, '\tlogging error: could not delete the log file %s: Read-only file system'
                         % self.log_file)
        # From then on every record is reported, and standard output still has each line.
        answered = self.page.run('check_for_updates')
        self.assertEqual(answered['answer'], {'ok': True, 'value': None})
        later = self.logging_error(program, 2)
        self.assertEqual(later, '\tlogging error: could not open the log file %s: Read-only file system'
                         % self.log_file)
        self.wait_for('the check to end', lambda: program.matching(LOG_UPDATE_FAILED))
        assert_main_loop_served(self, program, read_only_at, time.monotonic())
        # The file keeps what it had: whole lines, within the limit.
        text = self.read_log()
        self.assertLessEqual(len(text.encode()), 40000)
        self.assertEqual([line for line in text.splitlines() if not WHOLE_LINE.match(line)], [])
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_full_disk_while_the_log_is_written(self):
        needs_root(self, 'mount', 'umount')
        state = os.path.join(self.home, 'state')
        mounted = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64k,mode=0755', 'tmpfs', state],
                                 capture_output=True, text=True, timeout=30)
        if mounted.returncode != 0:
            self.skipTest('cannot mount a tmpfs: %s' % mounted.stderr.strip())
        self.addCleanup(subprocess.run, ['umount', '-l', state], timeout=30)
        program = self.start([PROGRAM])

        # The test takes every byte that is left.
        filler = os.path.join(state, 'filler')
        descriptor = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            for size in (4096, 1):
                try:
                    while True:
                        os.write(descriptor, b'f' * size)
                except OSError:
                    pass
        finally:
            os.close(descriptor)
        full_at = time.monotonic()
        for _ in range(3):
            answered = self.page.run('check_for_updates')
            self.assertEqual(answered['answer'], {'ok': True, 'value': None})
            self.wait_for('the check to end', lambda: len(program.matching(LOG_UPDATE_FAILED)) > _)
        error = self.logging_error(program, 1)
        self.assertEqual(error, '\tlogging error: %s: No space left on device' % self.log_file)
        assert_main_loop_served(self, program, full_at, time.monotonic())

        # Room again: the next lines land whole.
        os.remove(filler)
        self.page.run('check_for_updates')
        self.wait_for('the fourth check to end', lambda: len(program.matching(LOG_UPDATE_FAILED)) == 4)
        fourth = program.matching(LOG_UPDATE_FAILED)[3]
        self.wait_for('the line in the file', lambda: fourth + '\n' in self.read_log())
        text = self.read_log()
        self.assertTrue(text.endswith('\n'))
        self.assertEqual([line for line in text.splitlines() if not WHOLE_LINE.match(line)], [],
                         'every line in the file is whole')
        self.assertEqual(self.close_main_window(program), 0)
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == '__main__':
    main()
