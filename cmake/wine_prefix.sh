#!/bin/bash
# Runs one test's command in the Wine prefix it may use, with WINEPREFIX set.
#
#   wine_prefix.sh BUILD_DIR WINE shared|own COMMAND...
#
# Tests that load the module publish and read one named block, and a named
# object is shared by every process of one wineserver. Each wineserver has
# its own object namespace, so such tests ("own") run side by side in a pool
# of prefixes, BUILD_DIR/wineprefixes/ID, one test per prefix at a time: CTest
# lends each one a "prefix" resource (RESOURCE_GROUPS prefix:1, the pool in
# the file of resources) and names it in CTEST_RESOURCE_GROUP_0_PREFIX.
# Without that (ctest run without the file) an "own" test falls back to
# BUILD_DIR/wineprefix under a file lock, one at a time, as before the pool.
# Tests that never make a block ("shared") run together in BUILD_DIR/wineprefix.
#
# A prefix is made on its first use (./run test makes the pool up front) and
# its wineserver is started detached: one that inherits CTest's output pipes
# keeps CTest waiting after the test has ended. ./run test stops them after.
set -eu
build=$1 wine=$2 mode=$3
shift 3

lock=
case $mode in
  own)
    if [ -n "${CTEST_RESOURCE_GROUP_0_PREFIX:-}" ]; then
      # "id:3,slots:1"
      id=${CTEST_RESOURCE_GROUP_0_PREFIX#id:}
      id=${id%%,*}
      prefix=$build/wineprefixes/$id
    else
      prefix=$build/wineprefix
      lock=$prefix.own.lock
    fi ;;
  shared) prefix=$build/wineprefix ;;
  *) echo "wine_prefix.sh: unknown mode '$mode' (shared or own)" >&2; exit 2 ;;
esac

export WINEPREFIX=$prefix WINEDEBUG=-all
mkdir -p "$prefix"
# A wineserver that this starts (wineserver -p refuses, with 2, when one runs
# already) gets its first process here, with no pipes: the system processes
# that the first process of a wineserver starts stay for as long as the
# wineserver, and would keep a test's output pipes, and CTest, waiting. The
# lock holds back the tests that share the prefix until that is done.
# A pool prefix made here (CTest run by hand before ./run test made the
# pool) is linked from the shared one when that exists, as ./run makes them.
flock -o "$prefix.start.lock" bash -c '
  if [ ! -f "$WINEPREFIX/system.reg" ] && [ "$WINEPREFIX" != "$2/wineprefix" ] && [ -f "$2/wineprefix/system.reg" ]; then
    bash "$3/link_prefix.sh" "$2/wineprefix" "$WINEPREFIX"
  fi
  if setsid wineserver -p </dev/null >/dev/null 2>&1 || [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$1" cmd /c exit </dev/null >/dev/null 2>&1 || true
  fi' start "$wine" "$build" "$(dirname "$0")"

if [ -n "$lock" ]; then
  # -o: the lock stays with flock, never with what the test leaves running.
  exec flock -o "$lock" "$@"
fi
exec "$@"
