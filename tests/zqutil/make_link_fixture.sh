#!/bin/sh
# A folder tree with a Unix symbolic link to a folder outside it (wine shows it as a
# directory with a reparse point and cannot make one itself).
set -eu
root="$1"
rm -rf "$root"
mkdir -p "$root/inside" "$root/outside/sub"
printf 'keep\n' > "$root/outside/keep.txt"
printf 'deep\n' > "$root/outside/sub/deep.txt"
printf 'own\n' > "$root/inside/own.txt"
ln -s ../outside "$root/inside/outlink"
