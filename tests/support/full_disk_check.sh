#!/bin/bash
# Runs a test program on a small disk of its own: mounts a 64 KiB memory file system at
# FOLDER, runs PROGRAM... with VMO_FULL_DISK naming the folder, and unmounts it however
# the run ends. Where nothing can be mounted (no superuser, a container without the right)
# the check is skipped (exit code 77) and says why.
# usage: full_disk_check.sh FOLDER PROGRAM...
set -u
disk="$1"
shift
mkdir -p "$disk"
# A run that was killed leaves its disk behind.
mountpoint -q "$disk" && umount -l "$disk"
if ! why="$(mount -t tmpfs -o size=64k,mode=0755 vmo-full-disk "$disk" 2>&1)"; then
  echo "full disk check: SKIPPED, no small disk can be mounted here: ${why:-mount failed}"
  exit 77
fi
trap 'umount "$disk" 2>/dev/null || umount -l "$disk"' EXIT
VMO_FULL_DISK="$disk" "$@"
