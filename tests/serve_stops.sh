#!/usr/bin/env bash
# sensorhost serve stopped as a user stops it, with Ctrl+C (SIGINT reaches
# Wine's console control handler): it says that it stopped, how many
# requests it answered, and ends with 0, its port free again.
#   serve_stops.sh WINE BIN_DIR
set -euo pipefail
wine=$1 bin=$2

work=$(mktemp -d)
cleanup() {
  [ -n "${serve:-}" ] && kill "$serve" >/dev/null 2>&1 || true
  [ -n "${feed:-}" ] && kill "$feed" >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- serve's log:"; cat "$work/serve.log"; exit 1; }

cp "$bin/hwsensors.dll" "$work/hwsensors.dll"
module=$(WINEDEBUG=-all winepath -w "$work/hwsensors.dll" 2>/dev/null)
"$wine" "$bin/sensorfeed.exe" set temp0=40 --for 120 </dev/null >"$work/feed.log" 2>&1 & feed=$!
"$wine" "$bin/sensorhost.exe" serve --listen 127.0.0.1:0 --wait 60 --interval 200 --module "$module" \
  </dev/null >"$work/serve.out" 2>"$work/serve.log" & serve=$!

mark='sensorhost: serving http://127.0.0.1:'
for _ in $(seq 600); do
  grep -q "$mark[0-9]*/" "$work/serve.log" 2>/dev/null && break
  sleep 0.1
done
port=$(grep -o "$mark[0-9]*" "$work/serve.log" | head -1 | sed "s|$mark||") || true
[ -n "$port" ] || fail "no start line"
for _ in $(seq 300); do
  curl -s "http://127.0.0.1:$port/metrics" | grep -q '^hwsensors_temperature_celsius{slot="0",name="Temp0"} 40$' && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$port/metrics" | grep -q '^hwsensors_up 1$' || fail "no live metrics on port $port"

# Connections under way do not hold the stop up: one idle between requests
# and one halfway through its header, each with a thread of serve's waiting
# on its socket (for the idle time, 30 s, and the header's, 10 s), which the
# stop must cut rather than wait out.
exec 3<>"/dev/tcp/127.0.0.1/$port" 4<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&4
printf 'GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3
head -c 12 <&3 | grep -q '^HTTP/1.1 200' || fail "the idle connection got no first answer"

# The Windows process itself, found by its module path, which is this run's
# alone (wine may run it under a loader of another pid).
pids=$(pgrep -f -- "sensorhost.exe serve .*$(basename "$work")" || true)
[ -n "$pids" ] || fail "cannot find serve's process"
kill -INT $pids
# Within 20 s, short of the idle time that would end the first connection
# by itself.
for _ in $(seq 200); do
  grep -q '^sensorhost: stopped (' "$work/serve.log" && ! kill -0 "$serve" 2>/dev/null && break
  sleep 0.1
done
grep -q '^sensorhost: stopped ([0-9]* requests answered)' "$work/serve.log" || fail "no stop line"
code=0; wait "$serve" || code=$?
serve=
[ "$code" = 0 ] || fail "exit code $code after Ctrl+C"
exec 3<&- 4<&-
if curl -s -o /dev/null "http://127.0.0.1:$port/metrics"; then fail "port $port still answers"; fi
echo "serve stopped cleanly on Ctrl+C: $(tail -1 "$work/serve.log")"
