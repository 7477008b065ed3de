#!/usr/bin/env bash
# The example host of examples/host, as the suite builds it, run the way a
# host developer first runs it: with no producer (the module's refusal,
# error 1114, in words), against sensorfeed with the module beside it (every
# source, its limits and its value, the unit converted from the ANSI code
# page to UTF-8), and with a module path that the ANSI code page cannot
# spell, which LoadLibraryW loads.
#   example_host.sh WINE BIN_DIR
set -euo pipefail
wine=$1 bin=$2

work=$(mktemp -d)
feed_pids() { pgrep -f -- "$(basename "$work").sensorfeed\.exe" || true; }
cleanup() {
  local pids; pids=$(feed_pids)
  [ -n "$pids" ] && kill $pids >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out "$work"/feed.log; do [ -f "$f" ] && { echo "--- $f:"; cat "$f"; }; done; exit 1; }

cp "$bin/example_host.exe" "$work/host.exe"
cp "$bin/hwsensors.dll" "$work/hwsensors.dll"
# A copy of its own, so that this run's feed is found by its path.
cp "$bin/sensorfeed.exe" "$work/sensorfeed.exe"
module=$(WINEDEBUG=-all winepath -w "$work/hwsensors.dll" 2>/dev/null)

code=0
"$wine" "$work/host.exe" </dev/null >"$work/none.out" 2>&1 || code=$?
[ "$code" = 1 ] || fail "without a producer: exit code $code, not 1"
grep -q '^host: the module refused to load (error 1114): no producer publishes a block that it can read' "$work/none.out" ||
  fail "without a producer: no word of error 1114"

"$wine" "$work/sensorfeed.exe" set temp0=45.5 volt0=-12 fan0=2400 --for 120 </dev/null >"$work/feed.log" 2>&1 &
for _ in $(seq 600); do
  grep -q 'sensorfeed: publishing' "$work/feed.log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'sensorfeed: publishing' "$work/feed.log" || fail "the feed did not publish"

code=0
"$wine" "$work/host.exe" </dev/null >"$work/host.out" 2>&1 || code=$?
[ "$code" = 0 ] || fail "against the feed: exit code $code"
# Temperatures, voltages, fans, each with the shipped default scale.
printf '%s\r\n' \
  "3 sources from $module" \
  "  0      45.50 °C  Temp0  (scale -50 to 90, grid 10)" \
  "  1     -12.00 V  VIN0  (scale -15 to 15, grid 2.5)" \
  "  2    2400.00 RPM  FAN0  (scale 1500 to 4500, grid 100)" >"$work/expected.out"
# msvcrt writes text mode: CR LF.
cmp -s "$work/expected.out" "$work/host.out" || { diff "$work/expected.out" "$work/host.out" || true; fail "the listing differs"; }

# Thai, which neither a Western nor a double-byte code page holds.
mkdir "$work/modules-กข"
cp "$bin/hwsensors.dll" "$work/modules-กข/hwsensors.dll"
elsewhere=$(WINEDEBUG=-all winepath -w "$work/modules-กข/hwsensors.dll" 2>/dev/null)
code=0
"$wine" "$work/host.exe" "$elsewhere" </dev/null >"$work/elsewhere.out" 2>&1 || code=$?
[ "$code" = 0 ] || fail "a module path outside the code page: exit code $code"
head -1 "$work/elsewhere.out" | grep -qF "3 sources from $elsewhere" || fail "a module path outside the code page"

code=0
"$wine" "$work/host.exe" "$(dirname "$module")\\nothere.dll" </dev/null >"$work/nothere.out" 2>&1 || code=$?
[ "$code" = 1 ] || fail "no module: exit code $code"
grep -q 'nothere.dll (error 126)' "$work/nothere.out" || fail "no module: no word of error 126"

pids=$(feed_pids)
[ -n "$pids" ] && kill -INT $pids
for _ in $(seq 300); do
  grep -q '^sensorfeed: stopped' "$work/feed.log" && break
  sleep 0.1
done
grep -q '^sensorfeed: stopped' "$work/feed.log" || fail "the feed did not stop"
echo "the example host ran as its README says: $(head -1 "$work/host.out" | tr -d '\r')"
