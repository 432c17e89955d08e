#!/usr/bin/env python3
"""Memory of a running program's whole process tree, the way a tray utility is judged.

Starts the program as a user's login does (consent given, "--minimized"), drives it through the
test hook (CORVANE_TEST_HOOK_SOCKET) and xdotool, and prints PSS and RSS summed over the process
and all its descendants (the WebKit processes) from /proc/<pid>/smaps_rollup:
  idle      8 s after the pages are up
  capture N after N full-monitor captures (F1, then Enter: the whole monitor to the clipboard),
            each time beside the frame store's own bytes
  settled   45 s after the last capture, once the background work the captures started (their
            text indexing, the heap handed back) is done: what the tray program keeps
With --daemon CMD it measures that command's process tree the same way, 8 s after its start; with
--pid PID it prints one line for the running tree of PID at once ("pss MiB rss MiB web N").
Run inside a desktop world (scripts/test-world.sh); used by bench/idle_footprint_bench.sh.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 8
SETTLE_SECONDS = 45


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rfind(")") + 2:].split()[1])
        if parent == pid:
            found.append(int(entry))
    return found


def tree_of(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children_of(p))
    return out


def rollup(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    values[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Rss", 0)


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def kind_of(pid, root):
    if pid == root:
        return "program"
    line = cmdline(pid)
    for kind in ("WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"):
        if kind in line:
            return kind[6:-7].lower()
    return os.path.basename(line.split(" ")[0]) or "other"


def footprint(pid):
    pss = rss = 0
    web = 0
    parts = []
    for p in tree_of(pid):
        a, b = rollup(p)
        pss += a
        rss += b
        kind = kind_of(p, pid)
        web += kind == "web"
        parts.append(f"{kind} {a / 1024.0:.0f}")
    return pss / 1024.0, rss / 1024.0, web, parts


class Hook:
    def __init__(self, listener):
        listener.settimeout(60)
        self.conn, _ = listener.accept()
        self.conn.settimeout(30)
        self.buffer = b""
        self.next_id = 0

    def call(self, **request):
        self.next_id += 1
        request["id"] = self.next_id
        self.conn.sendall((json.dumps(request) + "\n").encode())
        while True:
            while b"\n" not in self.buffer:
                chunk = self.conn.recv(65536)
                if not chunk:
                    raise RuntimeError("the program closed its test hook")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            reply = json.loads(line)
            if reply.get("id") == self.next_id:
                return reply

    def eval(self, window, script):
        reply = self.call(op="eval", window=window, script=script)
        return reply.get("value") if reply.get("ok") else None

    def visible(self, label):
        reply = self.call(op="windows")
        return any(w["label"] == label and w["visible"] for w in reply.get("value", []))


def wait_until(done, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.05)
    return done()


def frame_store(hook):
    reply = hook.call(op="probe", name="frame-store")
    if not reply.get("ok"):
        return "-"
    v = reply["value"]
    mib = (v["pixelBytes"] + v["pngBytes"]) / 1048576.0
    return f'{v["frames"]} frames, {mib:.1f} MiB ({v["pixelBytes"] / 1048576.0:.1f} pixels + {v["pngBytes"] / 1048576.0:.1f} PNG)'


SMAPS_DIR = None


def keep_smaps(what, pid):
    for p in tree_of(pid):
        try:
            with open(f"/proc/{p}/smaps") as f, open(os.path.join(SMAPS_DIR, f"{what.replace(' ', '-')}.{kind_of(p, pid)}.{p}"), "w") as out:
                out.write(f.read())
        except OSError:
            pass


def report(what, pid, extra=""):
    if SMAPS_DIR:
        keep_smaps(what, pid)
    pss, rss, web, parts = footprint(pid)
    print(f"{what:<14} PSS {pss:8.1f} MiB   RSS {rss:8.1f} MiB   web processes {web}   frame store: {extra}", flush=True)
    print(f"{'':<14} PSS by process (MiB): {', '.join(parts)}", flush=True)
    return pss


def capture_once(hook):
    subprocess.run(["xdotool", "key", "F1"], check=True)
    if not wait_until(lambda: hook.visible("overlay"), 15):
        raise RuntimeError("no overlay after F1")
    if not wait_until(lambda: hook.eval("overlay", "return !!document.querySelector('.overlay-bottom-hint')"), 15):
        raise RuntimeError("the overlay never showed its frame")
    subprocess.run(["xdotool", "key", "Return"], check=True)
    if not wait_until(lambda: not hook.visible("overlay"), 15):
        raise RuntimeError("the overlay stayed after Enter")


def run_program(program, captures, marks):
    work = tempfile.mkdtemp(prefix="corvane-footprint-")
    try:
        config = os.path.join(work, "config", "com.corvane.corvane.desktop")
        for sub in ("home", "data", "cache", "runtime", "bin"):
            os.makedirs(os.path.join(work, sub))
        os.makedirs(config)
        os.chmod(os.path.join(work, "runtime"), 0o700)
        with open(os.path.join(config, "privacy.json"), "w") as f:
            f.write('{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}')
        with open(os.path.join(config, "settings.json"), "w") as f:
            f.write('{"playShutterSound": false}')
        binary = os.path.join(work, "bin", "corvane")
        shutil.copy(program, binary)  # its own folder: a portable data folder of its own
        hook_path = os.path.join(work, "hook.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(hook_path)
        listener.listen(1)
        # Engine and allocator settings of the bench's own environment reach the program.
        env = {k: v for k, v in os.environ.items()
               if k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "PULSE_SERVER", "LANG")
               or k.startswith(("WEBKIT_", "MALLOC_", "GLIBC_TUNABLES"))}
        env.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"), CORVANE_TEST_HOOK_SOCKET=hook_path)
        log = open(os.path.join(work, "program.log"), "w")
        proc = subprocess.Popen([binary, "--minimized"], env=env, cwd=os.path.join(work, "home"), stdout=log, stderr=log)
        try:
            hook = Hook(listener)
            ready = "return typeof window.__CORVANE__ === 'object'"
            # The windows made at start (none, where pages are made on their first need) and
            # those a few seconds later have their pages up before the idle figure is taken.
            time.sleep(3)
            for label in [w["label"] for w in hook.call(op="windows").get("value", [])]:
                if not wait_until(lambda: hook.eval(label, ready) is True, 60):
                    raise RuntimeError(f"the {label} page never came up")
            time.sleep(IDLE_SECONDS)
            report("idle", proc.pid, frame_store(hook))
            for n in range(1, captures + 1):
                capture_once(hook)
                time.sleep(0.3)
                if n in marks:
                    time.sleep(3)  # the copy and the history write finish
                    report(f"capture {n}", proc.pid, frame_store(hook))
            if captures:
                time.sleep(SETTLE_SECONDS)
                report("settled", proc.pid, frame_store(hook))
        except Exception:
            log.flush()
            with open(os.path.join(work, "program.log")) as f:
                sys.stderr.write("---- the program's log\n" + "".join(f.readlines()[-40:]))
            raise
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_daemon(command):
    proc = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        time.sleep(IDLE_SECONDS)
        report("idle", proc.pid, "-")
    finally:
        os.killpg(proc.pid, 15)
        proc.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--captures", type=int, default=100)
    parser.add_argument("--daemon")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--smaps", help="a folder to keep every process's smaps in at each figure")
    args = parser.parse_args()
    global SMAPS_DIR
    SMAPS_DIR = args.smaps
    if args.pid:
        pss, rss, web, parts = footprint(args.pid)
        print(f"pss {pss:.1f} rss {rss:.1f} web {web} ({', '.join(parts)})")
    elif args.daemon:
        run_daemon(args.daemon)
    else:
        run_program(args.program, args.captures, {1, 25, 50, 75, 100})


if __name__ == "__main__":
    sys.exit(main())
