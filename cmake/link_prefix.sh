#!/bin/bash
# Makes the Wine prefix TO from the prefix FROM, with Wine's system folders
# hard-linked:
#
#   link_prefix.sh FROM TO
#
# Those folders hold some 1.2 GB a prefix that no test writes, and a pool of
# eight full prefixes an arch (20 GB for both) once filled a CI machine's
# disk. Every other file is copied, as Wine rewrites its registry and some of
# its files in place; FROM's temporary files are left behind. FROM's
# wineserver writes its registry out only now and then: stopped first, it
# leaves the registry whole; running, a copy of an older registry.
set -eu
from=$1 to=$2
rm -rf "$to.part"
cp -al "$from" "$to.part"
for temp in "$to.part"/drive_c/users/*/Temp; do
  if [ -d "$temp" ]; then rm -rf "$temp" && mkdir "$temp"; fi
done
find "$to.part" -type f -links +1 ! -path '*/windows/system32/*' \
  ! -path '*/windows/syswow64/*' ! -path '*/windows/winsxs/*' \
  -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
rm -rf "$to"
mv "$to.part" "$to"
