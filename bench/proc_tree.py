# SPDX-License-Identifier: MIT
"""A process and the processes below it, read from /proc: the tree, its memory (PSS, and RSS and
PSS by process name), its threads' run time and time slices, and stopping it by PID. Shared by
the benchmarks that measure a program with its web processes."""
import os
import time


def descendants(pid):
    """`pid` and every process below it, parents before their children."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pids):
    """The proportional set size of `pids` together, in KiB (a process gone meanwhile counts 0)."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/smaps_rollup' % pid) as rollup:
                for line in rollup:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def anon_pss_kib(pids):
    """The anonymous part of `pids`' PSS, in KiB: what the processes hold themselves. The rest
    (file pages: libraries, fonts) is shared with every other process mapping the same files, so it
    shrinks as other programs using them run; on a shared machine it varies from run to run."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/smaps_rollup' % pid) as rollup:
                for line in rollup:
                    if line.startswith('Pss_Anon:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def schedstat(pids):
    """Thread id -> (run time ns, time slices) of every thread of `pids`."""
    threads = {}
    for pid in pids:
        try:
            tids = os.listdir('/proc/%d/task' % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                with open('/proc/%d/task/%s/schedstat' % (pid, tid)) as stat:
                    run, _, slices = stat.read().split()[:3]
                threads[int(tid)] = (int(run), int(slices))
            except (OSError, ValueError):
                pass
    return threads


def idle_cost(root_pid, seconds):
    """CPU share (percent of one core) and wake-ups per second of the tree over `seconds`."""
    before = schedstat(descendants(root_pid))
    time.sleep(seconds)
    after = schedstat(descendants(root_pid))
    run = slices = 0
    for tid, (run_after, slices_after) in after.items():
        run_before, slices_before = before.get(tid, (0, 0))
        run += run_after - run_before
        slices += slices_after - slices_before
    return 100.0 * run / (seconds * 1e9), slices / seconds


def stop_tree(pids):
    """Stops every process of a tree from `descendants`, each by its PID: SIGTERM children first,
    then SIGKILL to whatever is left."""
    for pid in reversed(pids):  # children first, each by its PID
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass
    time.sleep(0.5)
    for pid in pids:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def memory_by_name(pid):
    """{name: (RSS kB, PSS kB)} of the program and the processes below it that hold memory."""
    table = {}
    for process in descendants(pid):
        try:
            with open('/proc/%d/comm' % process) as comm:
                name = comm.read().strip()
            values = {}
            with open('/proc/%d/smaps_rollup' % process) as rollup:
                for line in rollup:
                    key, _, rest = line.partition(':')
                    if key in ('Rss', 'Pss'):
                        values[key] = int(rest.split()[0])
        except OSError:
            continue
        if values.get('Rss', 0) > 5000:  # helpers (bwrap, the D-Bus proxy) are left out
            rss, pss = table.get(name, (0, 0))
            table[name] = (rss + values['Rss'], pss + values.get('Pss', 0))
    return table
