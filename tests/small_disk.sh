#!/bin/bash
# A disk of a few pages for the tests of what a full disk does to a
# recording: "mount DIR" makes DIR a tmpfs of 64 KiB, "unmount DIR" undoes
# it. Mounting needs root; elsewhere this says so, succeeds, and the tests
# that need the disk skip.
set -u
action=$1 dir=$2
case $action in
mount)
  mkdir -p "$dir"
  if mountpoint -q "$dir"; then
    echo "small disk: $dir is mounted already"
  elif mount -t tmpfs -o size=64k,mode=0777 hwsensors-small-disk "$dir" 2>/dev/null; then
    echo "small disk: mounted $dir"
  else
    echo "small disk: cannot mount a tmpfs at $dir (root only); the full-disk tests skip"
  fi ;;
unmount)
  if mountpoint -q "$dir"; then
    umount "$dir" && echo "small disk: unmounted $dir"
  fi ;;
*)
  echo "usage: $0 mount|unmount DIR" >&2
  exit 2 ;;
esac
exit 0
