#!/usr/bin/env python3
"""Captures in a row as a user makes them, in a program started as the desktop starts it
("--minimized", no test hook), over a desktop of text (the OCR fixture's desktop on both monitors),
so that every capture saved to the history gives its background text indexing real work: the
capture key with the pointer where the drag begins and, at once after it (one xdotool run, nothing
waits for the overlay), a drag over nearly the whole monitor and Ctrl+C; one capture every 3 s.
Prints:
  - drags kept: captures whose copy on the clipboard has the dragged size within 4 s of the key
    (a lost drag leaves no selection, and Escape ends that capture)
  - CPU-seconds of the whole process tree (the program, its web processes and helpers) from the
    first key to the last capture, and in the 90 s after it, with the moment the tree was idle
    again (from then on no second above a tenth of a core over its rest before the run)
  - how many history items carry their text by then
  - the program's anonymous memory (RssAnon) at rest before and 90 s after the last capture
  - the threads of the program that took the most CPU over the whole run
Not part of the test run.
Usage: scripts/test-world.sh python3 bench/ocr_backlog_bench.py BUILD_DIR [CAPTURES]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import capture_burst_bench as burst  # noqa: E402
import idle_footprint_probe as footprint  # noqa: E402
from capture_burst_bench import png_size, run, viewable, wait  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
DESKTOP = os.path.join(SOURCE, "tests", "fixtures", "ocr", "desktop_1920x1080.png")
MONITOR_W = 1920
PACE_S = 3.0
KEPT_WITHIN_S = 4.0
AFTER_S = 90
TICK = os.sysconf("SC_CLK_TCK")


def stat_fields(path):
    try:
        with open(path) as f:
            s = f.read()
    except OSError:
        return None
    return s[:s.rfind(")")].split("(", 1)[1], s[s.rfind(")") + 2:].split()


def tree_cpu_s(root):
    """utime + stime of every live process of the tree, and what the root's ended children took."""
    total = 0
    for p in footprint.tree_of(root):
        got = stat_fields(f"/proc/{p}/stat")
        if not got:
            continue
        f = got[1]
        total += int(f[11]) + int(f[12])
        if p == root:
            total += int(f[13]) + int(f[14])
    return total / TICK


def threads_cpu(pid):
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for t in tasks:
        got = stat_fields(f"/proc/{pid}/task/{t}/stat")
        if got:
            out[t] = (got[0], (int(got[1][11]) + int(got[1][12])) / TICK)
    return out


def rss_anon_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def rest_rate(root, seconds):
    start = tree_cpu_s(root)
    time.sleep(seconds)
    return (tree_cpu_s(root) - start) / seconds


def history_indexed(work):
    """History items written down so far under `work`, and how many carry their text."""
    for folder, _, files in os.walk(work):
        if "history.json" in files:
            try:
                with open(os.path.join(folder, "history.json")) as f:
                    items = json.load(f)
            except (OSError, ValueError):
                return 0, 0
            return len(items), sum(1 for item in items if item.get("ocrIndexed"))
    return 0, 0


def drag_of(i):
    """Nearly the whole of one monitor, alternating; no two sizes in a row alike."""
    return (i % 2) * MONITOR_W + 10 + (i % 5) * 3, 10 + (i % 3) * 2, 1870 + (i % 7) * 3, 1040 + (i % 5) * 3


def main():
    build = os.path.realpath(sys.argv[1])
    captures = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    work = tempfile.mkdtemp(prefix="corvane-ocr-backlog-bench-")
    program = None
    try:
        both = os.path.join(work, "desktop.png")
        run(f"convert '{DESKTOP}' '{DESKTOP}' +append '{both}'")
        subprocess.run(["display", "-window", "root", both], check=False)
        program = burst.start_for_tray(build, work, {"playShutterSound": False, "onboardingCompleted": True,
                                                     "autoCheckUpdates": False})
        xid = burst.overlay_window()
        time.sleep(10)  # start-up done
        rest = rest_rate(program.pid, 10)
        anon_before = rss_anon_mb(program.pid)
        threads_before = threads_cpu(program.pid)
        cpu_start = tree_cpu_s(program.pid)
        lost = []
        for i in range(captures):
            x, y, w, h = drag_of(i)
            run("xclip -selection clipboard -i /dev/null >/dev/null 2>&1")
            start = time.monotonic()
            steps = " ".join(f"sleep 0.02 mousemove {x + w * k // 6} {y + h * k // 6}" for k in range(1, 7))
            subprocess.Popen(f"xdotool mousemove {x} {y} key F1 mousedown 1 {steps} mouseup 1 sleep 0.25 key ctrl+c",
                             shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            got = None

            def copied():
                nonlocal got
                data = subprocess.run("xclip -selection clipboard -o -t image/png 2>/dev/null", shell=True,
                                      capture_output=True).stdout
                got = png_size(data)
                return got == (w, h)
            if not wait(copied, KEPT_WITHIN_S):
                lost.append((i, f"{got} for {w}x{h}"))
                time.sleep(0.5)
                run("xdotool key Escape")
            wait(lambda: not viewable(xid), 15)
            left = start + PACE_S - time.monotonic()
            if left > 0:
                time.sleep(left)
        cpu_last = tree_cpu_s(program.pid)
        samples = []
        for _ in range(AFTER_S):
            before = tree_cpu_s(program.pid)
            time.sleep(1)
            samples.append(tree_cpu_s(program.pid) - before)
        idle_from = 0
        for k, used in enumerate(samples):
            if used > rest + 0.1:
                idle_from = k + 1
        anon_after = rss_anon_mb(program.pid)
        items, indexed = history_indexed(work)
        threads_after = threads_cpu(program.pid)

        print(f"load average {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}, "
              f"{os.cpu_count()} processors; rest before the run {rest:.3f} cores")
        print(f"drags begun at once after the key and kept: {captures - len(lost)} of {captures}  {lost[:10]}")
        print(f"CPU-s of the program tree: {cpu_last - cpu_start:.1f} by the last capture, "
              f"{sum(samples):.1f} in the {AFTER_S} s after "
              f"(last 30 s: {sum(samples[-30:]) / 30:.2f} cores)")
        print(f"idle again {idle_from} s after the last capture"
              + ("" if idle_from < AFTER_S else f" or later (still {samples[-1]:.2f} cores at {AFTER_S} s)"))
        print(f"history items with their text {AFTER_S} s after the last capture: {indexed} of {items}")
        print(f"program RssAnon MB: {anon_before:.0f} at rest before, {anon_after:.0f} {AFTER_S} s after "
              f"(+{anon_after - anon_before:.0f})")
        spent = []
        for t, (name, cpu) in threads_after.items():
            spent.append((cpu - threads_before.get(t, (name, 0.0))[1], name))
        spent.sort(reverse=True)
        print("busiest threads of the program (CPU-s): " + ", ".join(f"{n} {c:.1f}" for c, n in spent[:6]))
    finally:
        burst.stop(program)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
