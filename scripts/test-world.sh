#!/usr/bin/env bash
# Runs a command inside a private desktop world and tears it down afterwards:
#   - Xorg with the dummy driver: one 3840x1080 screen split into two RandR monitors
#     (LEFT 1920x1080+0+0, RIGHT 1920x1080+1920+0), with XTEST, MIT-SHM and Composite;
#     Xvfb (one monitor) where Xorg cannot run (not root)
#   - openbox as the window manager
#   - a D-Bus session bus with an unlocked gnome-keyring (Secret Service)
#   - PulseAudio with a null sink (its monitor is the default source)
# Usage: scripts/test-world.sh COMMAND [ARGS...]
set -euo pipefail

world=$(mktemp -d /tmp/corvane-world.XXXXXX)
pids=()
cleanup() {
  local rc=$?
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  sleep 0.3
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill -9 "${pids[$i]}" 2>/dev/null || true; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  if [ "$rc" != 0 ] && [ -f "$world/xorg.log" ]; then grep -E '\(EE\)' "$world/xorg.log" | head -5 >&2 || true; fi
  rm -rf "$world"
  exit "$rc"
}
trap cleanup EXIT INT TERM

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "test-world: timed out waiting for: $*" >&2; return 1; }
    sleep 0.1
  done
}

# The server picks a free display number itself and writes it once it listens, so two worlds
# started at the same moment cannot race for one number.
take_display() {
  wait_for 20 test -s "$world/display" || return 1
  export DISPLAY=":$(head -n1 "$world/display")"
  wait_for 20 xdpyinfo
}

if [ "$(id -u)" = 0 ] && command -v Xorg >/dev/null && [ -f /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
  cat > "$world/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 262144
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "3840x1080" 176.00 3840 3848 3880 3920 1080 1083 1093 1120
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "3840x1080"
    Virtual 3840 1080
  EndSubSection
EndSection
CONF
  Xorg -displayfd 3 -noreset -nolisten tcp -config "$world/xorg.conf" \
    -logfile "$world/xorg.log" +extension Composite +extension MIT-SHM +extension XTEST \
    3>"$world/display" >/dev/null 2>&1 &
  pids+=($!)
  take_display
  xrandr --setmonitor LEFT 1920/508x1080/286+0+0 DUMMY0 >/dev/null
  xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null
  export CORVANE_TEST_MONITORS=2
else
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension Composite +extension MIT-SHM +extension XTEST \
    3>"$world/display" >/dev/null 2>&1 &
  pids+=($!)
  take_display
  export CORVANE_TEST_MONITORS=1
fi

export XDG_RUNTIME_DIR="$world/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

openbox --sm-disable >"$world/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

eval "$(dbus-launch --sh-syntax)"
export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID

# A fresh login keyring in the world's own data folder, unlocked by a throwaway password (an empty
# one leaves no default collection, and the first store then waits for a prompt).
export XDG_DATA_HOME="$world/data"
mkdir -p "$XDG_DATA_HOME"
eval "$(printf 'corvane-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
keyring_pid=$(pgrep -n -f "gnome-keyring-daemon.*--components=secrets" || true)
[ -n "$keyring_pid" ] && pids+=("$keyring_pid")
export GNOME_KEYRING_CONTROL
wait_for 10 dbus-send --session --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets \
  org.freedesktop.DBus.Peer.Ping

export PULSE_SERVER="unix:$world/pulse.sock"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix socket=$world/pulse.sock auth-anonymous=1" \
  --load="module-null-sink sink_name=corvane_null sink_properties=device.description=CorvaneNull" \
  --load="module-always-sink" >"$world/pulse.log" 2>&1 &
pids+=($!)
wait_for 10 pactl info
pactl set-default-sink corvane_null
pactl set-default-source corvane_null.monitor

export CORVANE_TEST_WORLD=1
"$@"
