#!/usr/bin/env python3
"""Runs one Install and watches it from outside, as the small-release benchmark needs.

    watch_install.py WORK_FOLDER NEW_FILE ACCESS_LOG CONTAINER_NAME -- COMMAND...

Runs COMMAND (its output discarded) and samples every 20 ms: the disk use of WORK_FOLDER
(its peak), and the disk space the new file NEW_FILE holds at the moment the server's
ACCESS_LOG first shows the container CONTAINER_NAME sent whole: what the head start had
copied by the time the container was complete. Prints
"wall_s <s> work_peak_kib <n> copied_before_whole_bytes <n> status <exit status>".
"""
import os
import subprocess
import sys
import time


def disk_use(path):
    """Bytes allocated below `path` (a file or a folder); 0 for what is gone."""
    total = 0
    try:
        if os.path.isfile(path):
            return os.stat(path).st_blocks * 512
        for folder, _, names in os.walk(path):
            for name in names:
                try:
                    total += os.lstat(os.path.join(folder, name)).st_blocks * 512
                except FileNotFoundError:
                    pass
    except FileNotFoundError:
        pass
    return total


def container_sent(access_log, container_name, start_offset):
    """True once the log has a line for a whole answer (200) carrying the container."""
    try:
        with open(access_log, "rb") as log:
            log.seek(start_offset)
            for line in log:
                text = line.decode("utf-8", "replace")
                if container_name in text and '" 200 ' in text and "GET " in text:
                    return True
    except FileNotFoundError:
        pass
    return False


def main():
    separator = sys.argv.index("--")
    work_folder, new_file, access_log, container_name = sys.argv[1:separator]
    command = sys.argv[separator + 1:]
    log_start = os.path.getsize(access_log) if os.path.exists(access_log) else 0
    peak = 0
    copied = None
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    while process.poll() is None:
        peak = max(peak, disk_use(work_folder))
        if copied is None and container_sent(access_log, container_name, log_start):
            copied = disk_use(new_file)
        time.sleep(0.02)
    wall = time.monotonic() - start
    print(f"wall_s {wall:.3f} work_peak_kib {peak // 1024} "
          f"copied_before_whole_bytes {copied if copied is not None else -1} "
          f"status {process.returncode}")


if __name__ == "__main__":
    main()
