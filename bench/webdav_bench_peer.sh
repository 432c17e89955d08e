# Sourced by the upload benches: lighttpd's WebDAV on a free port of 127.0.0.1 serving
# $work/root (made here, removed on exit with the server). Sets $port.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/root/dav"
cat > "$work/lighttpd.conf" <<CONF
server.modules = ("mod_webdav")
server.document-root = "$work/root"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/lighttpd.err"
webdav.activate = "enable"
webdav.is-readonly = "disable"
CONF
lighttpd -D -f "$work/lighttpd.conf" & server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
rss_of() {  # peak RSS in KiB of a command, its output kept in $work/out
  /usr/bin/time -f "%M" -o "$work/rss" "$@" > "$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  cat "$work/rss"
}
