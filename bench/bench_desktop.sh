# Sourced by the benches that time the program beside a peer on a private desktop of their own.
# The sourcing script sets `program` (the corvane binary) and the array `pids` (what its cleanup
# ends); nothing here runs on its own.

free_display() {
  for n in $(seq 170 230); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo ":$n"; return; fi
  done
  return 1
}

# SIZE KEYRING_DIR: a private Xvfb of that size (e.g. 1920x1080), a D-Bus session, an unlocked
# keyring and openbox; DISPLAY and the D-Bus address are exported for what the script starts next.
start_private_desktop() {
  local size=$1 keyring=$2 display
  display=$(free_display)
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp +extension MIT-SHM +extension XTEST >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  export DISPLAY=$display
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
  # An unlocked keyring of its own: without one, the keyring's password prompt grabs the keyboard.
  export XDG_DATA_HOME="$keyring"
  mkdir -p "$XDG_DATA_HOME"
  eval "$(printf 'corvane-bench' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  unset XDG_DATA_HOME
  [ -n "${GNOME_KEYRING_PID:-}" ] && pids+=("$GNOME_KEYRING_PID")
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

# DIR: a fresh home for the program, consent given, no shutter sound, and its own portable data
# folder beside DIR/bin/corvane.
prepare_corvane_home() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/config/com.corvane.corvane.desktop" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/bin"
  chmod 700 "$dir/runtime"
  echo '{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}' > "$dir/config/com.corvane.corvane.desktop/privacy.json"
  echo '{"playShutterSound": false}' > "$dir/config/com.corvane.corvane.desktop/settings.json"
  ln "$program" "$dir/bin/corvane" 2>/dev/null || cp "$program" "$dir/bin/corvane"
  # The program's helpers and web module, found beside it as in an installed tree.
  ln -sfn "$(realpath "$(dirname "$program")/../lib")" "$dir/lib"
}
