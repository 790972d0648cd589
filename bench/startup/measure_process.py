#!/usr/bin/env python3
"""Runs a command and writes what the kernel counted for it when it ended:

  python3 -I -S measure_process.py OUTPUT COMMAND [ARGUMENT...]

OUTPUT gets one line, "wall_seconds cpu_seconds minor_faults major_faults
peak_kib": the wall time from just before the start to the end, and the
user plus system time, page faults and peak resident memory of the process
and all its threads as wait4 reports them, to the microsecond (where
/usr/bin/time prints hundredths of a second, too coarse for a search of
one spectrum). The command's exit status is this program's.

The command is started with posix_spawn, not fork: a child forked from this
interpreter faults in copies of its pages before its exec (some 230 faults
and several milliseconds, which wait4 counts as the command's). A spawned
child shares the interpreter's memory until its exec, so its peak resident
memory can't read below the interpreter's: run with -I -S, which keep that
near 8 MiB, below any search's."""
import os
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output, command = sys.argv[1], sys.argv[2:]
    start = time.monotonic()
    try:
        pid = os.posix_spawnp(command[0], command, os.environ)
    except OSError as error:
        sys.exit(f"{command[0]}: {error.strerror}")
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    with open(output, "w") as f:
        f.write(f"{wall:.6f} {usage.ru_utime + usage.ru_stime:.6f} {usage.ru_minflt} "
                f"{usage.ru_majflt} {usage.ru_maxrss}\n")
    sys.exit(os.waitstatus_to_exitcode(status) if status else 0)


if __name__ == "__main__":
    main()
