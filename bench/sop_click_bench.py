#!/usr/bin/env python3
"""Time from a pointer press in another program's place to that step's "sop-recorder-updated" in the
main page, less the 45 ms the step recorder lets the clicked program settle before its grab, with
the recording grabbing the whole 1920x1080 monitor under the click (captureActiveWindow off).
Beside it, scrot (Debian) grabbing the same 1920x1080 monitor to a PNG, timed as a command in the
same run. The press is `xdotool click 1`: its own start is inside our figure, as scrot's start is
inside scrot's. Prints the medians and the ratio to scrot; goal: at most 150 ms and no slower than
scrot. Not part of the tests.

Run inside the test world: bash scripts/test-world.sh python3 bench/sop_click_bench.py BUILD_DIR [RUNS]
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_MS = 45
APP_ID = "com.corvane.corvane.desktop"


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


class Hook:
    """The program's test hook: one JSON request a line, answered by id."""

    def __init__(self, conn):
        self.conn, self.buffer, self.next_id = conn, b"", 0

    def request(self, message, timeout=60):
        self.next_id += 1
        message["id"] = self.next_id
        self.conn.sendall((json.dumps(message) + "\n").encode())
        deadline = time.monotonic() + timeout
        while True:
            if b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                reply = json.loads(line)
                if reply.get("id") == self.next_id:
                    return reply
                continue
            self.conn.settimeout(max(deadline - time.monotonic(), 0.01))
            chunk = self.conn.recv(65536)
            if not chunk:
                fail("the program closed its test hook")
            self.buffer += chunk

    def eval(self, script, window="main"):
        reply = self.request({"op": "eval", "window": window, "script": script})
        return reply["value"] if reply.get("ok") else {"hookError": reply.get("error")}

    def invoke(self, name, args):
        return self.eval("try { return { ok: await window.__CORVANE__.invoke(%s, %s) }; } catch (e) { return { err: String(e) }; }"
                         % (json.dumps(name), json.dumps(args)))


def wait_until(done, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.005)
    return done()


def start_program(build, work):
    for sub in ("home", "config/" + APP_ID, "data", "cache", "runtime", "bin"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    os.chmod(os.path.join(work, "runtime"), 0o700)
    config = os.path.join(work, "config", APP_ID)
    with open(os.path.join(config, "privacy.json"), "w") as f:
        f.write('{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}')
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"onboardingCompleted": True, "playShutterSound": False, "showCornerToast": False}, f)
    program = os.path.join(work, "bin", "corvane")
    os.link(os.path.join(build, "app", "corvane"), program)
    hook_path = os.path.join(work, "hook.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(hook_path)
    listener.listen(1)
    env = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "PULSE_SERVER", "LANG")}
    env.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"), CORVANE_TEST_HOOK_SOCKET=hook_path)
    log = open(os.path.join(work, "program.log"), "w")
    child = subprocess.Popen([program, "--minimized"], env=env, cwd=os.path.join(work, "home"), stdout=log, stderr=log)
    listener.settimeout(60)
    conn, _ = listener.accept()
    return child, Hook(conn)


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    if len(sys.argv) < 2:
        fail("usage: sop_click_bench.py BUILD_DIR [RUNS]")
    build = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    if not os.access(os.path.join(build, "app", "corvane"), os.X_OK):
        fail("build the corvane target first")
    if subprocess.run(["which", "scrot"], capture_output=True).returncode != 0:
        subprocess.run(["apt-get", "install", "-y", "scrot"], capture_output=True)
    screen = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    width = int(screen.split("dimensions:")[1].split("x")[0])
    # The RIGHT monitor of the two-monitor test world, else the only one.
    mon_x = 1920 if width >= 3840 else 0

    with tempfile.TemporaryDirectory(prefix="corvane-sop-bench-") as work:
        child, hook = start_program(build, work)
        try:
            if not wait_until(lambda: hook.eval("return typeof window.__CORVANE__ === 'object'") is True, 60):
                fail("the main page never loaded")
            hook.eval("""window.__bench = [];
                window.__CORVANE__.listen('sop-recorder-updated', (e) => window.__bench.push([Date.now(), e.payload.stepCount]));
                return true;""")
            started = hook.invoke("start_sop_recording", {"title": None, "captureActiveWindow": False})
            if "ok" not in started:
                fail("start_sop_recording: %s" % started)
            time.sleep(1.5)  # the bar is up and the watcher's start guard has passed
            ours = []
            for n in range(1, runs + 1):
                # Below the bar, a different place each time, on the desktop of the monitor.
                subprocess.run(["xdotool", "mousemove", str(mon_x + 300 + 37 * n), str(400 + 11 * n)], check=True)
                time.sleep(0.3)
                pressed = time.time() * 1000
                subprocess.run(["xdotool", "click", "1"], check=True)
                seen = wait_until(lambda: hook.eval(
                    "const e = window.__bench.find((u) => u[1] === %d); return e ? e[0] : null;" % n), 20)
                if not seen:
                    fail("step %d never came: %s" % (n, hook.invoke("get_sop_recording_state", {})))
                ours.append(seen - pressed - SETTLE_MS)
                time.sleep(0.5)  # past the step spacing
            hook.invoke("cancel_sop_recording", {})
        finally:
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()

        theirs = []
        shot = os.path.join(work, "scrot.png")
        for _ in range(runs):
            began = time.monotonic()
            subprocess.run(["scrot", "-o", "-a", "%d,0,1920,1080" % mon_x, shot], check=True)
            theirs.append((time.monotonic() - began) * 1000)

    ours_m, theirs_m = median(ours), median(theirs)
    print("press to step update, less %d ms settle (1920x1080, %d runs): median %.1f ms, min %.1f, max %.1f"
          % (SETTLE_MS, runs, ours_m, min(ours), max(ours)))
    print("scrot grabbing 1920x1080 to PNG (%d runs): median %.1f ms, min %.1f, max %.1f"
          % (runs, theirs_m, min(theirs), max(theirs)))
    print("ratio corvane / scrot: %.2f (goal <= 1.00 and <= 150 ms)" % (ours_m / theirs_m))


if __name__ == "__main__":
    main()
