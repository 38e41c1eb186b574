#!/usr/bin/env bash
# Runs every benchmark program of a build folder.
# Usage: tools/bench.sh BUILD_DIR [benchmark flags...]
set -euo pipefail
build=${1:?usage: tools/bench.sh BUILD_DIR}
shift
found=0
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" "$@"
done
if [ "$found" = 0 ]; then
  echo "No benchmarks were built (is libbenchmark-dev installed?)" >&2
  exit 1
fi
