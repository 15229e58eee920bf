#!/bin/sh
# One fuzz smoke run: EXE SECONDS CORPUS [SEEDS]. New inputs go to CORPUS (a scratch folder of
# the build), the committed seeds are only read.
set -eu
exe="$1"; seconds="$2"; corpus="$3"; seeds="${4:-}"
mkdir -p "$corpus"
exec "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" $seeds
