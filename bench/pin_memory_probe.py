#!/usr/bin/env python3
"""Memory of pins and of the clipboard history, PSS of the program and of each web process.

Starts a build of the program as the desktop does (consent given, "--minimized") and drives it
through the test hook (CORVANE_TEST_HOOK_SOCKET) and xdotool; the pictures reach the clipboard from
another process, xclip, as a user's copy in another program does. Two runs:
  pins       a 4000x3000 PNG copied, then F3 ten times: the figure before the copy, 3 s after it,
             and after each pin's page has painted its picture (the pins stay open)
  clipboard  10 texts and 3 1920x1080 PNGs, each round's contents their own, copied one by one
             for 5 rounds: the figure before and after each round, and 10 s after the last
Both end with the figure 90 s after their last step, when the background work should be over.
Each figure line gives the tree's PSS, the program's and every web process's, and the frame store's
own bytes. --json FILE appends the figures of the run as one JSON line, for pin_memory_bench.sh.
Run inside the test world (scripts/test-world.sh); used by bench/pin_memory_bench.sh.
"""
import argparse
import glob
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_footprint_probe import Hook, footprint, kind_of, rollup, tree_of, wait_until  # noqa: E402

PINS = 10
ROUNDS = 5
TEXTS = 10
PICTURES = 3
COPY_PACE = 1.2  # seconds between two copies: a person copying one thing after another
QUIET_AFTER = 90  # seconds after the last step for the figure of what stays


def png_bytes(width, height, seed):
    """A screenshot-like picture: flat panels beside grainy ones, its own for each seed."""
    rng = random.Random(seed)
    panels = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(16)]
    rows = []
    for y in range(height):
        line = bytearray(b"\0")
        band = y // 120
        for x0 in range(0, width, 240):
            w = min(240, width - x0)
            r, g, b = panels[(band + x0 // 240) % 16]
            if (band + x0 // 240) % 3 == 0:
                noise = rng.randbytes(w)
                line += bytes(v for n in noise for v in (r ^ (n & 31), g, b ^ (n >> 3), 255))
            else:
                line += bytes((r, g, b, 255)) * w
        rows.append(bytes(line))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")


def copy_to_clipboard(data, mime=None):
    """xclip serves the selection from a process of its own until the next copy takes it."""
    args = ["xclip", "-selection", "clipboard", "-quiet"] + (["-t", mime] if mime else [])
    server = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server.stdin.write(data)
    server.stdin.close()
    return server


class Program:
    def __init__(self, program, settings='{"playShutterSound": false}'):
        self.work = tempfile.mkdtemp(prefix="corvane-pin-memory-")
        config = os.path.join(self.work, "config", "com.corvane.corvane.desktop")
        for sub in ("home", "data", "cache", "runtime", "bin"):
            os.makedirs(os.path.join(self.work, sub))
        os.makedirs(config)
        os.chmod(os.path.join(self.work, "runtime"), 0o700)
        with open(os.path.join(config, "privacy.json"), "w") as f:
            f.write('{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}')
        with open(os.path.join(config, "settings.json"), "w") as f:
            f.write(settings)
        # A folder of its own (its portable data folder starts empty), with the build's library
        # folder where the program looks for its decoder child and web module.
        binary = os.path.join(self.work, "bin", "corvane")
        shutil.copy(program, binary)
        os.makedirs(os.path.join(self.work, "lib"))
        os.symlink(os.path.realpath(os.path.join(os.path.dirname(program), "..", "lib", "corvane")),
                   os.path.join(self.work, "lib", "corvane"))
        hook_path = os.path.join(self.work, "hook.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(hook_path)
        listener.listen(1)
        env = {k: v for k, v in os.environ.items()
               if k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "PULSE_SERVER", "LANG")}
        env.update(HOME=os.path.join(self.work, "home"), XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   XDG_DATA_HOME=os.path.join(self.work, "data"), XDG_CACHE_HOME=os.path.join(self.work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"), CORVANE_TEST_HOOK_SOCKET=hook_path)
        self.log = open(os.path.join(self.work, "program.log"), "w")
        self.proc = subprocess.Popen([binary, "--minimized"], env=env, cwd=os.path.join(self.work, "home"),
                                     stdout=self.log, stderr=self.log)
        self.hook = Hook(listener)
        ready = "return typeof window.__CORVANE__ === 'object'"
        time.sleep(3)
        for label in [w["label"] for w in self.hook.call(op="windows").get("value", [])]:
            if not wait_until(lambda: self.hook.eval(label, ready) is True, 60):
                raise RuntimeError(f"the {label} page never came up")
        time.sleep(8)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.work, ignore_errors=True)

    def figure(self, what):
        parts = {}
        for p in tree_of(self.proc.pid):
            kind = kind_of(p, self.proc.pid)
            parts.setdefault(kind, []).append(round(rollup(p)[0] / 1024.0, 1))
        pss = footprint(self.proc.pid)[0]
        store = self.hook.call(op="probe", name="frame-store")
        frames = store["value"] if store.get("ok") else {}
        line = {"what": what, "pss": round(pss, 1), "program": parts.get("program", [0])[0],
                "web": parts.get("web", []), "frames": frames.get("frames"),
                "frameMiB": round((frames.get("pixelBytes", 0) + frames.get("pngBytes", 0)) / 1048576.0, 1)}
        print(f"{what:<12} PSS {line['pss']:7.1f} MiB   program {line['program']:7.1f}   web {line['web']}   "
              f"frame store {line['frames']} frames {line['frameMiB']} MiB", flush=True)
        return line

    def pin_windows(self):
        return [w["label"] for w in self.hook.call(op="windows").get("value", [])
                if w["label"].startswith("pin-") and w["visible"]]

    def clipboard_entries(self):
        files = glob.glob(os.path.join(self.work, "**", "clipboard.json"), recursive=True)
        try:
            with open(files[0]) as f:
                return len(json.load(f))
        except (IndexError, OSError, ValueError):
            return 0


PAINTED = ("const img = document.querySelector('img');"
           "return !!img && img.complete && img.naturalWidth > 0")


def run_pins(program, picture):
    figures = []
    servers = []
    try:
        figures.append(program.figure("before copy"))
        servers.append(copy_to_clipboard(picture, "image/png"))
        time.sleep(3)
        figures.append(program.figure("copied"))
        subprocess.run(["xdotool", "mousemove", "600", "500"], check=True)
        for n in range(1, PINS + 1):
            had = set(program.pin_windows())
            started = time.monotonic()
            subprocess.run(["xdotool", "key", "F3"], check=True)
            if not wait_until(lambda: set(program.pin_windows()) - had, 30):
                raise RuntimeError(f"no pin window after F3 number {n}")
            label = (set(program.pin_windows()) - had).pop()
            if not wait_until(lambda: program.hook.eval(label, PAINTED) is True, 30):
                raise RuntimeError(f"pin {n} never painted its picture")
            shown_ms = (time.monotonic() - started) * 1000.0
            time.sleep(2)  # the pin's background work (its PNG, the freed heap handed back) ends
            line = program.figure(f"pin {n}")
            line["shownMs"] = round(shown_ms)
            figures.append(line)
        # What stays once the background work the copy and the pins started has had its time.
        time.sleep(QUIET_AFTER)
        figures.append(program.figure("90 s later"))
    finally:
        for s in servers:
            s.kill()
    return figures


def run_clipboard(program, size):
    figures = [program.figure("before")]
    servers = []
    try:
        for rnd in range(1, ROUNDS + 1):
            pictures = [png_bytes(size[0], size[1], rnd * 100 + i) for i in range(PICTURES)]
            texts = [f"第 {rnd} 轮剪贴板文本 {i}：" + "clipboard history line " * (5 + i) for i in range(TEXTS)]
            items = [(t.encode(), None) for t in texts[:5]] + [(p, "image/png") for p in pictures] + \
                    [(t.encode(), None) for t in texts[5:]]
            for data, mime in items:
                for s in servers:
                    s.kill()
                servers = [copy_to_clipboard(data, mime)]
                time.sleep(COPY_PACE)
            figures.append(program.figure(f"round {rnd}"))
        time.sleep(10)
        line = program.figure("settled")
        line["entries"] = program.clipboard_entries()
        figures.append(line)
        time.sleep(QUIET_AFTER - 10)
        figures.append(program.figure("90 s later"))
    finally:
        for s in servers:
            s.kill()
    return figures


def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2] if values else float("nan")


def summarize(path):
    """Medians over the runs of each program, figure by figure, and what each step added."""
    runs = {}
    with open(path) as f:
        for line in f:
            run = json.loads(line)
            runs.setdefault(run["run"], {}).setdefault(run["label"], []).append(run["figures"])
    for name, by_label in runs.items():
        print(f"== {name}: median PSS in MiB over {', '.join(f'{len(v)} {k}' for k, v in by_label.items())} runs "
              "(whole tree / program / web processes)")
        table = {}
        for label, figure_runs in by_label.items():
            for figures in figure_runs:
                for fig in figures:
                    row = table.setdefault(fig["what"], {}).setdefault(label, {"pss": [], "program": [], "web": []})
                    row["pss"].append(fig["pss"])
                    row["program"].append(fig["program"])
                    row["web"].append(sum(fig["web"]))
        labels = list(by_label)
        print(f"{'':<12}" + "".join(f"{label:>30}" for label in labels))
        for what, cells in table.items():
            out = f"{what:<12}"
            for label in labels:
                c = cells.get(label)
                out += f"{median(c['pss']):>12.1f} {median(c['program']):>7.1f} {median(c['web']):>7.1f} " if c else f"{'-':>30}"
            print(out)
        first, last = ("before copy", "pin 10") if name == "pins" else ("before", "settled")
        for label in labels:
            cells = {what: median(c[label]["pss"]) for what, c in table.items() if label in c}
            if first in cells and last in cells:
                if name == "pins":
                    shown = [[f.get("shownMs") for f in figures if f["what"] in ("pin 1", "pin 2")]
                             for figures in by_label[label]]
                    firsts = [s[0] for s in shown if len(s) == 2]
                    seconds = [s[1] for s in shown if len(s) == 2]
                    print(f"{label}: F3 to the pin's picture painted, median ms: first {median(firsts)}, "
                          f"second {median(seconds)}; second slower in {sum(b > a for a, b in zip(firsts, seconds))} "
                          f"of {len(firsts)} runs")
                    per_pin = (cells[last] - cells.get("copied", cells[first])) / PINS
                    print(f"{label}: the copy added {cells.get('copied', cells[first]) - cells[first]:.1f} MiB, "
                          f"each pin {per_pin:.1f} MiB (goal: at most 2 x 4WH bytes + 20 MB = {(2 * 4 * 4000 * 3000 + 20e6) / 1048576:.0f} MiB)")
                else:
                    print(f"{label}: the clipboard run grew {cells[last] - cells[first]:.1f} MiB "
                          f"(goal: no more than CopyQ, which grew 214 MB)")
                if "90 s later" in cells:
                    frames = median([f["frameMiB"] for figures in by_label[label] for f in figures
                                     if f["what"] == "90 s later"])
                    print(f"{label}: 90 s after the last step {cells['90 s later'] - cells[first]:.1f} MiB above the "
                          f"start, the frame store holding {frames:.1f} MiB (goal: at most its contents + 30 MB)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--summarize", help="print the medians of the runs appended to this file")
    parser.add_argument("--label", default="", help="the name of the program's build in the summary")
    parser.add_argument("--settings", default='{"playShutterSound": false}', help="settings.json of the run")
    parser.add_argument("--program")
    parser.add_argument("--run", choices=("pins", "clipboard"))
    parser.add_argument("--picture", help="the 4000x3000 PNG of the pins run")
    parser.add_argument("--json", help="a file to append the run's figures to")
    args = parser.parse_args()
    if args.summarize:
        return summarize(args.summarize)
    program = Program(args.program, args.settings)
    try:
        if args.run == "pins":
            with open(args.picture, "rb") as f:
                figures = run_pins(program, f.read())
        else:
            figures = run_clipboard(program, (1920, 1080))
    except Exception:
        program.log.flush()
        with open(os.path.join(program.work, "program.log")) as f:
            sys.stderr.write("---- the program's log\n" + "".join(f.readlines()[-40:]))
        raise
    finally:
        program.close()
    if args.json:
        with open(args.json, "a") as f:
            f.write(json.dumps({"program": args.program, "label": args.label or args.program, "run": args.run,
                                "figures": figures}) + "\n")


if __name__ == "__main__":
    sys.exit(main())
