#!/usr/bin/env python3
"""Runs a command and samples the CPU time of each of its threads:

  python3 -I -S sample_threads.py OUTPUT COMMAND [ARGUMENT...]

Every 2 ms (SAMPLE_MS in the environment changes it) the run time of each
live thread of the command (/proc/PID/task/TID/schedstat, nanoseconds on a
processor as the scheduler counts them) is read; OUTPUT gets one line per
thread and sample, "seconds_since_start tid name cpu_ns", and a last line
"end seconds_since_start". A thread that ends between two samples loses
what it ran since the last one (at most one interval). The command's exit
status is this program's. The timeline of busy threads is made from OUTPUT
by timeline_table.py."""
import os
import sys
import time


def sample(pid, start, out):
    now = time.monotonic() - start
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu, wait = f.read().split()[:2]
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip().replace(" ", "_") or "-"
        except OSError:
            continue
        out.append(f"{now:.6f} {tid} {name} {cpu} {wait}\n")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output, command = sys.argv[1], sys.argv[2:]
    interval = float(os.environ.get("SAMPLE_MS", "2")) / 1000.0
    lines = []
    start = time.monotonic()
    try:
        pid = os.posix_spawnp(command[0], command, os.environ)
    except OSError as error:
        sys.exit(f"{command[0]}: {error.strerror}")
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        sample(pid, start, lines)
        time.sleep(interval)
    lines.append(f"end {time.monotonic() - start:.6f}\n")
    with open(output, "w") as f:
        f.writelines(lines)
    sys.exit(os.waitstatus_to_exitcode(status) if status else 0)


if __name__ == "__main__":
    main()
