#!/usr/bin/env bash
# sensorhost watch in a real terminal of a given size (a tmux pane, which
# Wine's console drives as a user's terminal would be): every line fits the
# width, the header shows once at the top, and the sources that do not fit
# are counted rather than scrolled away.
# In "keys" mode a replayed recording gives known extremes, a key resets
# them, values beyond their limits are coloured through the console and an
# alarm marks its row; the clock is local time (TZ=Asia/Tokyo), with its
# offset.
# In "resize" mode the pane shrinks to 60x15 and grows back, and watch
# refits each time: no line wraps and the header stays on top. Wine's
# console takes its size from the terminal once, when it starts (tmux's
# resize reaches no program), so the size is given to the console as the
# Windows console host gives it when its window is resized, through the
# console API (console_resize.exe); watch measures the window every frame.
# In "many" mode 96 sources (32 of each kind) are more than 80x25 shows:
# PgDn, space and PgUp turn the pages, each answered at once (the frame
# comes back before the next step, whose clock would differ), every source
# is on a page under its whole name, and r says at once that it reset the
# extremes. At 120x35 they all fit one page.
# In "pipe" mode watch writes into a pipe ("watch | head" on a console):
# its frames fit the console's width.
# In "producer" mode the feed runs in a tmux window of its own and is
# stopped with a real Ctrl+C: watch's header says at once that the
# producer ended and the values are dashes; a feed started again with as
# many sensors of other kinds is shown with its own sources, and the
# header says what changed.
#   watch_in_terminal.sh WINE BIN_DIR WIDTH HEIGHT shipped|long-names|many|keys|resize|producer|pipe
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
  shipped|resize|pipe) ;;
  producer) feed_args=(set temp0=40 temp1=41 fan0=1000) ;;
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
  keys)
    # Temp0 from 10 to 80, then 50 for good; Temp1 always above its limit.
    printf 'temp0,temp1\r\n' > "$work/replay.csv"
    for v in 10 10 10 10 10 80 80 80 80 80 50; do printf '%s,95\r\n' "$v" >> "$work/replay.csv"; done
    feed_args=(replay "$(WINEDEBUG=-all winepath -w "$work/replay.csv" 2>/dev/null)" --interval 300) ;;
esac
watch_args=(--wait 60 --interval 100)
[ "$mode" != keys ] || watch_args+=(--alarm "Temp1>94")
# One step a minute: a frame that changes before the clock does was drawn
# for a key.
[ "$mode" != many ] || watch_args=(--wait 60 --interval 60000)
[ "$mode" != pipe ] || watch_args=(--wait 60 --interval 200 --for 2)
clock='^[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{2}:[0-9]{2}  '

module=$(WINEDEBUG=-all winepath -w "$work/hwsensors.dll" 2>/dev/null)

start_feed() { "$wine" "$bin/sensorfeed.exe" "${feed_args[@]}" </dev/null >"$work/feed.log" 2>&1 & feed=$!; }
# A feed on a console of its own, where Ctrl+C is a real one.
feed_window() {
  tmux -L "$socket" new-window -d -n feed "$wine '$bin/sensorfeed.exe' $* 2>'$work/feed.log'; echo exit \$? >>'$work/feed.log'; sleep 600"
  for _ in $(seq 1 300); do grep -q 'sensorfeed: publishing' "$work/feed.log" 2>/dev/null && return 0; sleep 0.1; done
  fail "the feed did not publish: $(cat "$work/feed.log")"
}
case "$mode" in keys|producer) ;; *) start_feed ;; esac
tz=${TZ:-}
[ "$mode" != keys ] || tz=Asia/Tokyo
into=""
[ "$mode" != pipe ] || into="| cat >'$work/piped'; touch '$work/piped.done'"
tmux -L "$socket" new-session -d -n watch -x "$width" -y "$height" \
  "TZ=$tz $wine '$bin/sensorhost.exe' watch ${watch_args[*]@Q} --module '$module' 2>'$work/host.err' $into; sleep 600"
if [ "$mode" = pipe ]; then
  for _ in $(seq 1 600); do [ -f "$work/piped.done" ] && break; sleep 0.1; done
  [ -f "$work/piped.done" ] || { tmux -L "$socket" capture-pane -t watch -p > "$work/screen"; fail "watch did not end: $(cat "$work/host.err")"; }
  cp "$work/piped" "$work/screen"
  grep -qE "$clock" "$work/screen" || fail "no frame went into the pipe: $(cat "$work/host.err")"
  while IFS= read -r line; do
    [ "${#line}" -lt "$width" ] || fail "a line of ${#line} characters went into the pipe on a console of $width: '$line'"
  done < <(LC_ALL=C.UTF-8 cat "$work/screen")
  rows=$(grep -cE '^ *[0-9]+  [^ ].*\[' "$work/screen" || true)
  [ "$rows" -ge 16 ] || fail "no frame of 16 rows with gauges went into the pipe"
  echo "ok: $mode at $width x $height"
  exit 0
fi
if [ "$mode" = keys ]; then
  # The replay starts once watch waits for it, so that watch sees every row.
  for _ in $(seq 1 300); do grep -q 'waiting for a producer' "$work/host.err" 2>/dev/null && break; sleep 0.1; done
  start_feed
fi
[ "$mode" != producer ] || feed_window "${feed_args[@]}"

# No line reaches the last column, so none wraps; the header shows once,
# on the first line.
fits() {
  while IFS= read -r line; do
    [ "${#line}" -lt "$width" ] || return 1
  done < <(LC_ALL=C.UTF-8 cat "$work/screen")
  [ "$(head -n1 "$work/screen" | grep -cE "$clock")" = 1 ] && [ "$(grep -cE "$clock" "$work/screen")" = 1 ]
}
check_fits() {
  while IFS= read -r line; do
    [ "${#line}" -lt "$width" ] || fail "a line of ${#line} characters in $width columns: '$line'"
  done < <(LC_ALL=C.UTF-8 cat "$work/screen")
  [ "$(head -n1 "$work/screen" | grep -cE "$clock")" = 1 ] || fail "the header is not the first line"
  [ "$(grep -cE "$clock" "$work/screen")" = 1 ] || fail "the header shows more than once"
  grep -q $'\t' "$work/screen" && fail "a control character reached the screen"
  return 0
}

# Wait for two frames: the header's clock has ticked at least once (in
# "many" mode, one step a minute, for the first frame of readings).
first=""
for _ in $(seq 1 600); do
  tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
  header=$(grep -m1 -E "$clock" "$work/screen" || true)
  if [ "$mode" = many ] && [ -n "$header" ] && grep -qE ' (Temp|VIN|FAN)[0-9]+ ' "$work/screen"; then first=none; break; fi
  if [ -n "$header" ]; then
    if [ -z "$first" ]; then first=$header; elif [ "$header" != "$first" ]; then break; fi
  fi
  sleep 0.2
done
[ -n "$header" ] && [ "$header" != "$first" ] || fail "no second frame; host said: $(cat "$work/host.err")"
tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
check_fits

rows=$(grep -cE '^ *[0-9]+  ?[^ ]' "$work/screen" || true)
case "$mode" in
  keys)
    row() { grep -E "^.? *$1  Temp$1 " "$work/screen" || true; }
    # The alarm's start is told in the header, not on a line of its own
    # that would tear the frame.
    for _ in $(seq 1 300); do
      tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
      head -n1 "$work/screen" | grep -q 'alarm: Temp1>94 (Temp1 95\.00' && break
      sleep 0.1
    done
    head -n1 "$work/screen" | grep -q 'alarm: Temp1>94 (Temp1 95\.00' || fail "the header does not tell the alarm: $(head -n1 "$work/screen")"
    grep -q 'alarm' "$work/host.err" && fail "watch wrote the alarm under its frame: $(cat "$work/host.err")"
    # The whole replay seen: from 10 to 80, now 50.
    for _ in $(seq 1 300); do
      tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
      [[ "$(row 0)" =~ 50\.00\ .C\ +10\.00\ +[0-9.]+\ +80\.00 ]] && break
      sleep 0.1
    done
    [[ "$(row 0)" =~ 50\.00\ .C\ +10\.00\ +[0-9.]+\ +80\.00 ]] || fail "Temp0 did not show min 10 and max 80: $(row 0)"
    tmux -L "$socket" send-keys r
    for _ in $(seq 1 300); do
      tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
      [[ "$(row 0)" =~ 50\.00\ .C\ +50\.00\ +50\.00\ +50\.00 ]] && break
      sleep 0.1
    done
    [[ "$(row 0)" =~ 50\.00\ .C\ +50\.00\ +50\.00\ +50\.00 ]] || fail "r did not reset min, avg and max: $(row 0)"
    grep -qE '^! +1  Temp1 ' "$work/screen" || fail "the alarm on Temp1 does not mark its row"
    # Colours reach the terminal through the console: Temp1's value in its
    # alarm's colours (white on red), a value inside its limits in none.
    # A capture may fall amid a redraw (the console writes a frame in
    # pieces): the next whole frame is waited for.
    for _ in $(seq 1 100); do
      tmux -L "$socket" capture-pane -p -e > "$work/colours"
      grep -E 'Temp1 ' "$work/colours" | grep -qE $'\e\\[[0-9;]*41m[^\e]*95\\.00' && break
      sleep 0.1
    done
    grep -E 'Temp1 ' "$work/colours" | grep -qE $'\e\\[[0-9;]*41m[^\e]*95\\.00' || fail "Temp1 is not in the alarm's colours: $(grep Temp1 "$work/colours" | cat -v)"
    grep -E 'Temp0 ' "$work/colours" | grep -q $'\e\\[[0-9;]*4[1-7]m' && fail "Temp0 is coloured: $(grep Temp0 "$work/colours" | cat -v)"
    # Local time with its offset: Tokyo is UTC+9 all year.
    offset=$(head -n1 "$work/screen" | cut -c10-15)
    [ "$offset" = "+09:00" ] || fail "the clock's offset is '$offset', not +09:00 under TZ=Asia/Tokyo"
    hour=$(head -n1 "$work/screen" | cut -c1-2)
    utc=$(date -u +%H)
    [ $(( (10#$utc + 9) % 24 )) = $((10#$hour)) ] || [ $(( (10#$utc + 8) % 24 )) = $((10#$hour)) ] ||
      fail "the clock shows hour $hour, UTC is $utc" ;;
  shipped|long-names)
    [ "$rows" -eq 16 ] || fail "expected 16 source rows, found $rows" ;;
  producer)
    row() { grep -E "^.? *[0-9]+  $1 " "$work/screen" || true; }
    # Waits up to 30 s for the screen to satisfy a test of its own.
    until_screen() {
      for _ in $(seq 1 300); do
        tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
        "$@" && return 0
        sleep 0.1
      done
      return 1
    }
    shows() { [[ "$(row "$1")" =~ $1\ +$2\  ]]; }
    until_screen shows Temp1 '41\.00' || fail "Temp1 is not 41.00: $(row Temp1)"
    tmux -L "$socket" send-keys -t feed C-c
    ended() { head -n1 "$work/screen" | grep -q 'PRODUCER ENDED' && shows Temp0 - && shows Temp1 - && shows FAN0 -; }
    until_screen ended || fail "the end of the feed is not told: $(head -n1 "$work/screen"); $(row Temp0)"
    grep -q '^sensorfeed: stopped' "$work/feed.log" || fail "Ctrl+C did not stop the feed cleanly: $(cat "$work/feed.log")"
    check_fits
    tmux -L "$socket" kill-window -t feed
    feed_window set temp0=40 fan0=1000 fan1=2000
    followed() { shows FAN1 2000 && shows Temp0 '40\.00' && [ -z "$(row Temp1)" ]; }
    until_screen followed || fail "the new feed's sources are not shown: $(cat "$work/screen")"
    head -n1 "$work/screen" | grep -q 'now publishes 3 sources (Temp1 (°C) went; FAN1 (RPM) came)' ||
      head -n1 "$work/screen" | grep -q 'now publishes 3 sources (Temp1' ||
      fail "the header does not say what changed: $(head -n1 "$work/screen")"
    check_fits ;;
  resize)
    [ "$rows" -eq 16 ] || fail "expected 16 source rows, found $rows"
    # The pane shrinks, its console is told, and the next frames fit;
    # then back to the size it started with, with every row again.
    for size in "60 15" "$width $height"; do
      read -r width height <<< "$size"
      tmux -L "$socket" resize-window -x "$width" -y "$height"
      "$wine" "$bin/console_resize.exe" sensorhost.exe "$width" "$height" </dev/null >"$work/resize.log" 2>&1 ||
        fail "the console was not resized: $(cat "$work/resize.log")"
      for _ in $(seq 1 300); do
        tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
        fits && break
        sleep 0.1
      done
      check_fits
    done
    # Grown back, every row is there again, with its gauge.
    rows=$(grep -cE '^ *[0-9]+  [^ ].*\[' "$work/screen" || true)
    [ "$rows" -eq 16 ] || fail "expected 16 source rows with gauges at $width x $height, found $rows" ;;
  many)
    step=$(head -n1 "$work/screen" | cut -c1-8)
    pages=$(head -n1 "$work/screen" | grep -oE 'page 1 of [0-9]+' | grep -oE '[0-9]+$' || echo 1)
    if [ "$width" -le 80 ]; then
      [ "$pages" -ge 2 ] || fail "96 sources on one page at $width x $height"
      head -n1 "$work/screen" | grep -q 'page 1 of [0-9]* (PgDn/space, PgUp)' || fail "the header names no keys: $(head -n1 "$work/screen")"
      tail -n 3 "$work/screen" | grep -q -- '--only "NAME,...": watch only those' || fail "--only is not told"
    else
      [ "$pages" -eq 1 ] || fail "96 sources on $pages pages at $width x $height"
      head -n1 "$work/screen" | grep -q 'page' && fail "one page is called a page: $(head -n1 "$work/screen")"
    fi
    # Each index under its key, whole: Temp0..31, VIN0..31, FAN0..31.
    collect() {
      grep -oE '(^|[ !])[0-9]{1,2} (Temp|VIN|FAN)[0-9~]+' "$work/screen" | tr -d '!' | while read -r index name; do
        case $((index / 32)) in 0) want=Temp ;; 1) want=VIN ;; *) want=FAN ;; esac
        [ "$name" = "$want$((index % 32))" ] || echo "bad $index $name"
        echo "$index"
      done >> "$work/seen"
    }
    # Waits for the header to match; it must still show the step's clock.
    until_header() {
      for _ in $(seq 1 300); do
        tmux -L "$socket" capture-pane -t watch -p > "$work/screen"
        head -n1 "$work/screen" | grep -q "$1" && break
        sleep 0.1
      done
      head -n1 "$work/screen" | grep -q "$1" || fail "after $2 the header is not '$1': $(head -n1 "$work/screen")"
      [ "$(head -n1 "$work/screen" | cut -c1-8)" = "$step" ] || fail "$2 was answered at the next step, not at once"
      check_fits
    }
    : > "$work/seen"
    collect
    for page in $(seq 2 "$pages"); do
      if [ $((page % 2)) = 0 ]; then key=NPage; else key=Space; fi
      tmux -L "$socket" send-keys "$key"
      until_header "page $page of $pages" "$key"
      collect
    done
    grep -q '^bad' "$work/seen" && fail "names cut or misplaced: $(grep '^bad' "$work/seen" | head -3)"
    distinct=$(grep -vc '^bad' "$work/seen" || true)
    unique=$(grep -v '^bad' "$work/seen" | sort -un | wc -l)
    [ "$unique" -eq 96 ] && [ "$distinct" -eq 96 ] || fail "$unique of 96 sources seen over $pages pages ($distinct rows)"
    if [ "$pages" -ge 2 ]; then
      tmux -L "$socket" send-keys NPage
      until_header "page 1 of $pages" "PgDn on the last page"
      tmux -L "$socket" send-keys PPage
      until_header "page $pages of $pages" "PgUp on the first page"
    fi
    tmux -L "$socket" send-keys r
    until_header "min/avg/max reset" "r" ;;
esac
[ "$mode" != long-names ] || grep -q 'Tab?here and a bell? in a' "$work/screen" || fail "control characters not shown as '?'"
[ -z "${SHOW_SCREEN:-}" ] || cat "$work/screen"
echo "ok: $mode at $width x $height"
