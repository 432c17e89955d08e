#!/usr/bin/env python3
"""Captures in a row as a user makes them, started as the desktop starts the program
("--minimized", no test hook): the capture key with the pointer where the drag begins, the drag
within one monitor 0.35 s after the overlay maps (six steps), Ctrl+C, the clipboard's PNG read,
then the next once the overlay is gone; alternating monitors. Prints the time from the key to the
overlay gone (median, 95th percentile, max), the copies whose size is not the dragged one, and
the PSS of the program and of its web process (from /proc/<pid>/smaps_rollup) before, after the
burst and a minute later. Not part of the test run.
Usage: scripts/test-world.sh python3 bench/capture_burst_bench.py BUILD_DIR [CAPTURES]"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# The footprint probe beside this file reads the process tree and its PSS.
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import idle_footprint_probe as footprint  # noqa: E402

MONITOR_W, MONITOR_H = 1920, 1080
OVERLAY_TITLE = "珂梵 Corvane Capture Overlay"


def run(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout


def noise_png(path, w, h):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        rows.extend(os.urandom(w * 3))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def png_size(data):
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


def pss_by_process(root):
    """The PSS in MB of the program and of each of its web processes."""
    program, webs = 0.0, []
    for p in footprint.tree_of(root):
        pss, _ = footprint.rollup(p)
        kind = footprint.kind_of(p, root)
        if kind == "program":
            program += pss / 1024.0
        elif kind == "web":
            webs.append(pss / 1024.0)
    return program, webs


def pss_of(root):
    program, webs = pss_by_process(root)
    return program, sum(webs)


def viewable(xid):
    return "IsViewable" in run(f"xwininfo -id {xid} 2>/dev/null")


def wait(done, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.005)
    return done()


def desktop_home(work, program, settings=None):
    """A fresh home in `work` for `program` (a built app/corvane), consent given and `settings` as
    settings.json (by default no shutter sound); its copy in work/bin with the helpers and web module
    of its build beside it, as in an installed tree. Returns the copy and the environment a desktop
    session starts it with."""
    for sub in ("home", "config", "data", "cache", "runtime", "bin"):
        os.makedirs(os.path.join(work, sub))
    os.chmod(os.path.join(work, "runtime"), 0o700)
    conf = os.path.join(work, "config", "com.corvane.corvane.desktop")
    os.makedirs(conf)
    with open(os.path.join(conf, "privacy.json"), "w") as f:
        f.write('{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}')
    with open(os.path.join(conf, "settings.json"), "w") as f:
        json.dump(settings if settings is not None else {"playShutterSound": False}, f)
    binary = os.path.join(work, "bin", "corvane")
    try:
        os.link(program, binary)
    except OSError:
        shutil.copy(program, binary)
    os.symlink(os.path.realpath(os.path.join(os.path.dirname(program), "..", "lib")), os.path.join(work, "lib"))
    env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "PULSE_SERVER", "LANG")}
    env.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
    return binary, env


def start_for_tray(build, work, settings):
    """The build's program as the desktop starts it ("--minimized"), its own home in `work`."""
    binary, env = desktop_home(work, os.path.join(build, "app", "corvane"), settings)
    return subprocess.Popen([binary, "--minimized"], env=env, cwd=os.path.join(work, "home"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def overlay_window():
    """The overlay's window id once the program has made it; ends the bench when it never comes."""
    found = []
    if not wait(lambda: found.extend(run(f"xdotool search --name '{OVERLAY_TITLE}' 2>/dev/null").split()) or found, 30):
        sys.exit("no overlay window")
    return found[0]


def stop(program):
    """Ends the program (when it was started)."""
    if program:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()


def end_program(program, work):
    """Ends the program started in `work` (when it was) and removes its home."""
    stop(program)
    shutil.rmtree(work, ignore_errors=True)


def main():
    build = os.path.realpath(sys.argv[1])
    captures = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    work = tempfile.mkdtemp(prefix="corvane-burst-bench-")
    viewer = program = None
    try:
        noise_png(os.path.join(work, "noise.png"), 2 * MONITOR_W, MONITOR_H)
        viewer = subprocess.Popen(["display", "-window", "root", os.path.join(work, "noise.png")])
        viewer.wait()
        program = start_for_tray(build, work, {"playShutterSound": False})
        xid = overlay_window()
        time.sleep(10)  # start-up done, at rest
        before = pss_of(program.pid)
        times, wrong = [], []
        for i in range(captures):
            x0 = (i % 2) * MONITOR_W + 200 + (37 * i) % 1500
            y0 = 200 + (53 * i) % 500
            w, h = 120 + i % 60, 80 + i % 40
            run("xclip -selection clipboard -i /dev/null >/dev/null 2>&1")
            start = time.monotonic()
            run(f"xdotool mousemove {x0} {y0} key F1")
            if not wait(lambda: viewable(xid), 15):
                wrong.append((i, "no overlay"))
                continue
            steps = " ".join(f"sleep 0.02 mousemove {x0 + w * k // 6} {y0 + h * k // 6}" for k in range(1, 7))
            run(f"xdotool sleep 0.35 mousemove {x0} {y0} sleep 0.05 mousedown 1 {steps} sleep 0.08 mouseup 1 sleep 0.25 key ctrl+c")
            got = None
            def copied():
                nonlocal got
                data = subprocess.run("xclip -selection clipboard -o -t image/png 2>/dev/null", shell=True, capture_output=True).stdout
                got = png_size(data)
                return got is not None
            wait(copied, 10)
            gone = wait(lambda: not viewable(xid), 15)
            times.append((time.monotonic() - start) * 1000)
            if got != (w, h) or not gone:
                wrong.append((i, f"{got} for {w}x{h}" + ("" if gone else ", overlay stayed")))
                run("xdotool key Escape")
        after = pss_of(program.pid)
        time.sleep(60)
        rested = pss_of(program.pid)
        times.sort()
        p95 = times[min(len(times) - 1, int(round(0.95 * (len(times) - 1))))]
        print(f"load average {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
        print(f"{captures} captures: key -> overlay gone median {statistics.median(times):.0f} ms, 95th {p95:.0f} ms, max {times[-1]:.0f} ms")
        print(f"copies not of the dragged size: {len(wrong)} {wrong[:10]}")
        print("PSS MB          program   web   sum")
        for name, (p, wv) in (("before", before), ("after burst", after), ("a minute on", rested)):
            print(f"{name:<14} {p:8.0f} {wv:5.0f} {p + wv:5.0f}")
    finally:
        end_program(program, work)


if __name__ == "__main__":
    main()
