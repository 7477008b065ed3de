#!/usr/bin/env bash
# sensorhost watch in a real terminal of a given size (a tmux pane, which
# Wine's console drives as a user's terminal would be): every line fits the
# width, the header shows once at the top, and the sources that do not fit
# are counted rather than scrolled away.
#   watch_in_terminal.sh WINE BIN_DIR WIDTH HEIGHT shipped|long-names|many
set -euo pipefail
wine=$1 bin=$2 width=$3 height=$4 mode=$5

work=$(mktemp -d)
socket="hwsensors-watch-$$"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  [ -n "${feed:-}" ] && kill "$feed" >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- screen ($width x $height):"; cat "$work/screen"; exit 1; }

cp "$bin/hwsensors.dll" "$work/hwsensors.dll"
feed_args=(demo --interval 200)
case "$mode" in
  shipped) ;;
  long-names)
    # 31-character names, one with a tab in it, and a scale that draws no gauge.
    {
      printf '[TEMPS]\nMAX_LIMIT=-50\n'
      for i in 0 1 2 3 4 5; do printf 'Temp%d=Temperature sensor number %02d..\n' "$i" "$i"; done
      printf '[VOLTS]\nVIN0=Tab\there and a bell\a in a name\n'
      for i in 1 2 3 4 5 6; do printf 'VIN%d=Voltage rail with a long name %d\n' "$i" "$i"; done
    } > "$work/hwsensors.cfg" ;;
  many)
    feed_args=(set)
    for k in temp volt fan; do for s in $(seq 0 31); do feed_args+=("$k$s=$((s + 1))"); done; done ;;
esac
module=$(WINEDEBUG=-all winepath -w "$work/hwsensors.dll" 2>/dev/null)

"$wine" "$bin/sensorfeed.exe" "${feed_args[@]}" </dev/null >"$work/feed.log" 2>&1 &
feed=$!
tmux -L "$socket" new-session -d -x "$width" -y "$height" \
  "$wine '$bin/sensorhost.exe' watch --wait 60 --interval 200 --module '$module' 2>'$work/host.err'; sleep 600"

# Wait for two frames: the header's clock has ticked at least once.
first=""
for _ in $(seq 1 600); do
  tmux -L "$socket" capture-pane -p > "$work/screen"
  header=$(grep -m1 -E '^[0-9]{2}:[0-9]{2}:[0-9]{2} UTC' "$work/screen" || true)
  if [ -n "$header" ]; then
    if [ -z "$first" ]; then first=$header; elif [ "$header" != "$first" ]; then break; fi
  fi
  sleep 0.2
done
[ -n "$header" ] && [ "$header" != "$first" ] || fail "no second frame; host said: $(cat "$work/host.err")"
tmux -L "$socket" capture-pane -p > "$work/screen"

# No line reaches the last column, so none wraps.
while IFS= read -r line; do
  [ "${#line}" -lt "$width" ] || fail "a line of ${#line} characters in $width columns: '$line'"
done < <(LC_ALL=C.UTF-8 cat "$work/screen")
[ "$(head -n1 "$work/screen" | grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2} UTC')" = 1 ] || fail "the header is not the first line"
[ "$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2} UTC' "$work/screen")" = 1 ] || fail "the header shows more than once"
grep -q $'\t' "$work/screen" && fail "a control character reached the screen"

rows=$(grep -cE '^ *[0-9]+  ?[^ ]' "$work/screen" || true)
case "$mode" in
  shipped|long-names)
    [ "$rows" -eq 16 ] || fail "expected 16 source rows, found $rows" ;;
  many)
    listed=$(grep -oE '(^| )[0-9]{1,2} [A-Z][A-Za-z]+[0-9]+' "$work/screen" | wc -l)
    more=$(grep -oE '^\+[0-9]+ more' "$work/screen" | tr -dc 0-9 || true)
    [ $((listed + ${more:-0})) -eq 96 ] || fail "96 sources: $listed shown and ${more:-0} counted" ;;
esac
[ "$mode" != long-names ] || grep -q 'Tab?here and a bell? in a' "$work/screen" || fail "control characters not shown as '?'"
[ -z "${SHOW_SCREEN:-}" ] || cat "$work/screen"
echo "ok: $mode at $width x $height"
