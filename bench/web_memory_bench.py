#!/usr/bin/env python3
"""What a burst of captures leaves behind in the program and its web processes.

Starts each program as the desktop does ("--minimized"), makes captures as a user does (the
capture key with the pointer where the drag begins, a drag within one monitor, Ctrl+C, then the
next once the overlay is gone; alternating monitors) and prints the PSS of the program and of
each of its web processes (from /proc/<pid>/smaps_rollup): at rest before the first capture,
after 20 and 100 captures (and 400 with --long), and 90 s after each of them, beside the bytes
the frame store holds then. A burst's residue is the rested total less idle and the frame store;
the goal is at most 30 MB of it.

With two programs (BEFORE AFTER) the runs alternate between them and the medians are printed
side by side. The test hook is opened only to read the frame store's figures.
Usage: scripts/test-world.sh python3 bench/web_memory_bench.py [--runs N] [--long] [--marks 20,100]
       [--screen 3840x2160] PROGRAM [PROGRAM]
(PROGRAM is a built app/corvane; its lib/ folder beside it is what it loads.)"""
import argparse
import atexit
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import capture_burst_bench as burst  # noqa: E402
import idle_footprint_probe as footprint  # noqa: E402

REST_SECONDS = 90
IDLE_SECONDS = 10
OVERLAY_TITLE = burst.OVERLAY_TITLE


def monitors():
    """The RandR monitors as (x, y, width, height), left to right."""
    found = []
    for line in burst.run("xrandr --listmonitors").splitlines()[1:]:
        for part in line.split():
            if "x" in part and "+" in part and "/" in part:
                size, x, y = part.split("+")
                w, h = (int(v.split("/")[0]) for v in size.split("x"))
                found.append((int(x), int(y), w, h))
    return sorted(found) or [(0, 0, 1920, 1080)]


def own_screen(size):
    """Moves the bench onto an X server of its own with one monitor of `size`, with the world's
    window manager; it ends with the bench."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                      "+extension", "MIT-SHM", "+extension", "XTEST"], pass_fds=(write,),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        os.environ["DISPLAY"] = ":" + f.readline().strip()
    manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    atexit.register(lambda: (manager.terminate(), server.terminate()))
    burst.wait(lambda: "window id" in burst.run("xprop -root _NET_SUPPORTING_WM_CHECK"), 10)


def figures(root, hook):
    program, webs = burst.pss_by_process(root)
    reply = hook.call(op="probe", name="frame-store")
    store = 0.0
    if reply.get("ok"):
        v = reply["value"]
        store = (v["pixelBytes"] + v["pngBytes"]) / 1048576.0
    return {"program": program, "webs": sorted(webs, reverse=True), "store": store}


def total(f):
    return f["program"] + sum(f["webs"])


def capture(i, xid, screens):
    x, y, mw, mh = screens[i % len(screens)]
    x0 = x + 200 + (37 * i) % max(1, mw - 500)
    y0 = y + 200 + (53 * i) % max(1, mh - 400)
    w, h = 120 + i % 60, 80 + i % 40
    burst.run(f"xdotool mousemove {x0} {y0} key F1")
    if not burst.wait(lambda: burst.viewable(xid), 15):
        return False
    steps = " ".join(f"sleep 0.02 mousemove {x0 + w * k // 6} {y0 + h * k // 6}" for k in range(1, 7))
    burst.run(f"xdotool sleep 0.35 mousemove {x0} {y0} sleep 0.05 mousedown 1 {steps} sleep 0.08 mouseup 1 sleep 0.25 key ctrl+c")
    if not burst.wait(lambda: not burst.viewable(xid), 15):
        burst.run("xdotool key Escape")
        burst.wait(lambda: not burst.viewable(xid), 5)
        return False
    return True


def one_run(program, marks):
    work = tempfile.mkdtemp(prefix="corvane-web-memory-")
    proc = None
    try:
        binary, env = burst.desktop_home(work, program)
        hook_path = os.path.join(work, "hook.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(hook_path)
        listener.listen(1)
        env["CORVANE_TEST_HOOK_SOCKET"] = hook_path
        proc = subprocess.Popen([binary, "--minimized"], env=env, cwd=os.path.join(work, "home"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        hook = footprint.Hook(listener)
        xid = None

        def find():
            nonlocal xid
            ids = burst.run(f"xdotool search --name '{OVERLAY_TITLE}' 2>/dev/null").split()
            xid = ids[0] if ids else None
            return xid is not None

        if not burst.wait(find, 60):
            raise RuntimeError("no overlay window")
        time.sleep(IDLE_SECONDS)
        screens = monitors()
        out = {"idle": figures(proc.pid, hook)}
        made, missed = 0, 0
        for mark in marks:
            while made < mark:
                missed += not capture(made, xid, screens)
                made += 1
            out[f"after {mark}"] = figures(proc.pid, hook)
            time.sleep(REST_SECONDS)
            out[f"{mark} +90 s"] = figures(proc.pid, hook)
        out["missed"] = missed
        return out
    finally:
        burst.end_program(proc, work)


def show(name, f, idle):
    webs = " + ".join(f"{w:.0f}" for w in f["webs"])
    residue = total(f) - total(idle) - f["store"]
    print(f"  {name:<12} program {f['program']:6.0f}  web {sum(f['webs']):6.0f} ({webs})  total {total(f):6.0f}"
          f"  frame store {f['store']:5.0f}  residue {residue:+6.0f}", flush=True)


def median_of(runs, key):
    def med(pick):
        return statistics.median(pick(r[key]) for r in runs)
    n = max(len(r[key]["webs"]) for r in runs)
    return {"program": med(lambda f: f["program"]), "store": med(lambda f: f["store"]),
            "webs": [med(lambda f, i=i: f["webs"][i] if i < len(f["webs"]) else 0.0) for i in range(n)]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--long", action="store_true", help="also 400 captures")
    parser.add_argument("--screen", help="WxH: a screen of one monitor of that size of its own (e.g. 3840x2160)")
    parser.add_argument("--marks", default="20,100", help="after how many captures to measure")
    args = parser.parse_args()
    marks = [int(m) for m in args.marks.split(",")] + ([400] if args.long else [])
    if args.screen:
        own_screen(args.screen)
    screens = monitors()
    print(f"load average {os.getloadavg()[0]:.1f}; monitors {screens}; MB are MiB of PSS", flush=True)
    results = {p: [] for p in args.programs}
    for n in range(args.runs):
        for p in args.programs:
            r = one_run(p, marks)
            results[p].append(r)
            print(f"run {n + 1} {p} (captures missed: {r['missed']})", flush=True)
            for key in [k for k in r if k != "missed"]:
                show(key, r[key], r["idle"])
    print("medians", flush=True)
    for p, runs in results.items():
        print(p)
        idle = median_of(runs, "idle")
        for key in [k for k in runs[0] if k != "missed"]:
            show(key, median_of(runs, key), idle)
    print("peer: Flameshot, 18.6 MB PSS at rest (a tester's published figure; not installed here)")


if __name__ == "__main__":
    main()
