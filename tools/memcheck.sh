#!/usr/bin/env bash
# Valgrind's memcheck over the end-to-end tests: no memory error and no
# definite leak may remain.
#
# Usage: tools/memcheck.sh [BUILD_DIR]        (default build)
# Environment:
#   MEMCHECK_FULL=1   also run every test of test_host under valgrind,
#                     following the commands they start (slow: about an
#                     hour, since each command loads the image library
#                     under valgrind)
#   MEMCHECK_JOBS     commands checked at once (default 4)
#
# Three parts, each under `valgrind --leak-check=full` with errors and
# definite leaks counted as failures ("possibly lost" blocks of the system
# libraries' thread-local storage are not):
#  1. the in-process end-to-end tests of test_host: the module loaded with
#     dlopen through our host library, every command, render, abort and
#     progress path, the resource reader and the image files;
#  2. test_regression, the inputs that once broke something;
#  3. the commands themselves on small generated files: about, params,
#     describe, render at both depths in every mode, quality, ratio and
#     thread count, deform warp plain and smooth, and bad input (damaged
#     image, damaged module, bad values), which must fail cleanly.
# A log per check lands in BUILD_DIR/memcheck/.  Exits 1 if any check
# failed.
set -uo pipefail

build=${1:-build}
bin="$build/bin"
jobs=${MEMCHECK_JOBS:-4}
logs="$build/memcheck"

if ! command -v valgrind >/dev/null; then
  echo "memcheck.sh ERROR: valgrind is not installed (tools/install-deps.sh valgrind)" >&2
  exit 2
fi
for b in test_host test_regression quellor quellor-sample libquellor.so; do
  if [ ! -e "$bin/$b" ]; then
    echo "memcheck.sh ERROR: \"$bin/$b\" : not built (make build)" >&2
    exit 2
  fi
done
rm -rf "$logs"
mkdir -p "$logs/files"
files="$logs/files"

# Faults inside the image library and GoogleTest are suppressed by name
# (see the file); everything of this project's own is reported.
valgrind_args=(--error-exitcode=99 --leak-check=full --show-leak-kinds=definite
               --errors-for-leak-kinds=definite --num-callers=30
               --suppressions="$(cd "$(dirname "$0")" && pwd)/memcheck.supp")

# Runs one check: NAME EXPECTED-EXIT-CODES COMMAND...; EXPECTED is a
# comma-separated list of the exit codes the command may end with.
check() {
  local name=$1 expected=$2
  shift 2
  local log="$logs/$name.log"
  valgrind "${valgrind_args[@]}" --log-file="$log.valgrind" "$@" >"$log" 2>&1
  local rc=$?
  if [ $rc -eq 99 ]; then
    echo "  FAIL $name: memory errors or definite leaks (see $log.valgrind)"
    return 1
  fi
  if [[ ",$expected," != *",$rc,"* ]]; then
    echo "  FAIL $name: exit code $rc, expected $expected (see $log)"
    return 1
  fi
  echo "  ok   $name"
}
export -f check
export logs
export valgrind_args_string="${valgrind_args[*]}"

status=0
echo "memcheck: in-process end-to-end tests"
commandSuites='QuellorCommand.*:QuellorDescribe.*:Errors/*:Subcommands/*:Values/*:Files/*:QuellorRenderOptionsTest.*:DeformWarp*'
check test_host_in_process 0 "$bin/test_host" --gtest_filter="-$commandSuites" || status=1
check test_regression 0 "$bin/test_regression" || status=1

echo "memcheck: the commands"
"$bin/quellor-sample" --size 24x18 "$files/card8.png" >/dev/null &&
  "$bin/quellor-sample" --size 20x16 --depth 16 --channels 2 "$files/card16.tif" >/dev/null &&
  "$bin/quellor-sample" --size 16x12 --depth float --channels 3 "$files/cardf.exr" >/dev/null || {
  echo "memcheck.sh ERROR: cannot write the sample files" >&2
  exit 2
}
head -c 40 "$files/card8.png" >"$files/truncated.png"
head -c 3000 "$bin/libquellor.so" >"$files/truncated.so"
printf 'P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 3\nMAXVAL 255\nENDHDR\n' >"$files/huge.pam"

q="$bin/quellor"
commands=(
  "about 0 $q about"
  "params 0 $q params"
  "describe 0 $q describe $bin/libquellor.so"
  "render8_normal 0 $q render $files/card8.png $files/out8.png --quiet"
  "render8_overlay_draft 0 $q render $files/card8.png $files/out8o.png --mode overlay-edge --quality draft --threads 1 --quiet"
  "render16_edges 0 $q render $files/card16.tif $files/out16.tif --mode edge-only --radius 7 --quiet"
  "render_float_half 0 $q render $files/cardf.exr $files/outf.exr --downsample 1/2 --depth 16 --quiet"
  "render_truncated 2 $q render $files/truncated.png $files/never.png --quiet"
  "render_huge 2 $q render $files/huge.pam $files/never.png --quiet"
  "render_bad_value 2 $q render $files/card8.png $files/never.png --radius 500 --quiet"
  "describe_truncated 2 $q describe $files/truncated.so"
  "describe_not_elf 2 $q describe $files/card8.png"
)
if [ -x "$bin/deform" ]; then
  commands+=(
    "warp_flag 0 $bin/deform warp $files/card8.png $files/warp.png --shape flag --amount 0.5 --quiet"
    "warp_arc_smooth16 0 $bin/deform warp $files/card16.tif $files/warp16.tif --shape arc --amount -0.7 --smooth --vertical --quiet"
    "warp_bad_amount 2 $bin/deform warp $files/card8.png $files/never.png --shape rise --amount 3 --quiet"
  )
fi
results=$(printf '%s\n' "${commands[@]}" | xargs -P "$jobs" -I{} bash -c '
  read -r name expected rest <<<"{}"
  read -r -a valgrind_args <<<"$valgrind_args_string"
  check "$name" "$expected" $rest')
echo "$results"
grep -q FAIL <<<"$results" && status=1
[ -e "$files/never.png" ] && { echo "  FAIL a refused command wrote its output"; status=1; }

if [ "${MEMCHECK_FULL:-0}" = 1 ]; then
  echo "memcheck: every test of test_host, following the commands"
  valgrind_args+=(--trace-children=yes)
  check test_host_full 0 "$bin/test_host" || status=1
fi

if [ $status -ne 0 ]; then
  echo "memcheck: FAILED (logs in $logs)" >&2
  exit 1
fi
echo "memcheck: no errors, no definite leaks"
