#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time.
#
# Usage: tools/fuzz.sh [BUILD_DIR]        (default build-fuzz)
# Environment:
#   FUZZ_SECONDS  time per target (default 60; CI's smoke run uses 20)
#   FUZZ_TARGETS  targets to run (default: all four, in this order:
#                 elf_reader module image deform)
#   FUZZ_JOBS     parallel fuzzing processes per target (default 1)
#   FUZZ_PARALLEL targets fuzzed at the same time (default 1; `make fuzz`
#                 gives one per core, up to the four)
#
# The build must have been configured with clang, -DQUELLOR_FUZZ=ON and
# -DQUELLOR_SANITIZE=address,undefined,fuzzer-no-link (`make fuzz` does).
# Each target starts from the seed corpus the project generates plus what
# earlier runs kept in BUILD_DIR/fuzz/corpus/TARGET.  A crash, a hang
# (over 25 s for one input) or runaway memory (over 2 GB) is a finding: its
# input lands in BUILD_DIR/fuzz/findings/TARGET/ (those of earlier runs move
# to BUILD_DIR/fuzz/findings-earlier/TARGET/) and the script exits 1 after
# running the remaining targets.  Rerun one input with
#   BUILD_DIR/bin/TARGET_fuzzer FILE
# and keep it as a regression case under tests/regression/.
#
# A failure of the sanitizer machinery itself (LeakSanitizer's fatal
# error, such as its tracer crashing) says nothing about the input: the
# script reports it as an infrastructure failure, moves the unit libFuzzer
# wrote for it to BUILD_DIR/fuzz/infrastructure/TARGET/ and exits 2.
set -uo pipefail

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"elf_reader module image deform"}
jobs=${FUZZ_JOBS:-1}
parallel=${FUZZ_PARALLEL:-1}
bin="$build/bin"
work="$build/fuzz"

if [ ! -x "$bin/fuzz_seed_corpus" ]; then
  echo "fuzz.sh ERROR: \"$bin/fuzz_seed_corpus\" : not built (make fuzz builds it)" >&2
  exit 2
fi
mkdir -p "$work/seeds" "$work/corpus" "$work/findings" "$work/logs"
"$bin/fuzz_seed_corpus" "$work/seeds" || exit 2

here=$(cd "$(dirname "$0")/.." && pwd)
# Full stacks on allocation, so that the suppressions (leaks inside the
# image library, see the file) can see who allocated.
#
# intercept_tls_get_addr=0: the runtime's __tls_get_addr hook guesses the
# extent of a thread's dynamic TLS block (the thread-local variables of a
# library loaded with dlopen, such as the image library module) from the
# block's address, and whenever the heap happens to place a block 16 bytes
# past a page boundary it takes the allocator's own header for a
# descriptor: the leak check then scans a nonsense range and its tracer
# dies with "Tracer caught signal 11", written out as a crash of whatever
# input ran last.  Where a block lands depends on the inputs, so this
# struck long image runs at random.  Without the hook the check scans no
# guessed ranges; the blocks themselves are ordinary heap blocks, found
# through the thread's TLS table like any other pointer, so what they hold
# is not reported as leaked.  A value given in ASAN_OPTIONS wins.
export ASAN_OPTIONS="intercept_tls_get_addr=0:${ASAN_OPTIONS:-"detect_leaks=1:fast_unwind_on_malloc=0:symbolize=1"}"
export LSAN_OPTIONS=${LSAN_OPTIONS:-"suppressions=$here/tests/fuzz/lsan_suppressions.txt:print_suppressions=0"}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-"print_stacktrace=1:halt_on_error=1"}

# One target's run; its verdict is the first word of $work/logs/$t.verdict
# (ok, finding or broken) and the rest of that file is what to show.
fuzz_target() {
  local t=$1
  local fuzzer="$bin/${t}_fuzzer"
  local verdict="$work/logs/$t.verdict"
  if [ ! -x "$fuzzer" ]; then
    printf 'finding\nfuzz.sh ERROR: "%s" : not built\n' "$fuzzer" >"$verdict"
    return
  fi
  local corpus="$work/corpus/$t"
  local findings="$work/findings/$t"
  local log="$work/logs/$t.log"
  mkdir -p "$corpus" "$findings"
  # Inputs an earlier run left are kept aside, so that only this run's count.
  if [ -n "$(ls -A "$findings")" ]; then
    mkdir -p "$work/findings-earlier/$t"
    mv "$findings"/* "$work/findings-earlier/$t/"
  fi
  # A job runs in its own folder, so the image target's scratch files and
  # any fuzz-*.log files stay out of the way.
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048
              -artifact_prefix="$findings/" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then
    args+=(-fork="$jobs" -ignore_crashes=0)
  fi
  "$fuzzer" "${args[@]}" "$corpus" "$work/seeds/$t" >"$log" 2>&1
  local rc=$?
  # Executions and coverage: the final statistics of a single process, or
  # the last status line of the workers' supervisor.
  local runs cov
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+$')
  [ -n "$runs" ] || runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  if grep -q 'LeakSanitizer has encountered a fatal error' "$log"; then
    # The unit written for it is whatever ran last (often nothing at all).
    mkdir -p "$work/infrastructure/$t"
    mv "$findings"/* "$work/infrastructure/$t/" 2>/dev/null
    { echo broken
      echo "  INFRASTRUCTURE FAILURE in $t (exit $rc): the leak checker failed, not the" \
           "target; no finding. See $log"
      grep -E 'Tracer caught|fatal error' "$log" | head -3; } >"$verdict"
  elif [ $rc -ne 0 ] || ls "$findings" | grep -qE '^(crash|leak|timeout|oom)-'; then
    { echo finding
      echo "  FINDING in $t (exit $rc); see $log and $findings/"
      grep -E 'ERROR|SUMMARY|check failed|runtime error' "$log" | head -5; } >"$verdict"
  else
    printf 'ok\n  %s: no finding (%s runs, %s)\n' "$t" "${runs:-?}" "${cov:-cov: ?}" >"$verdict"
  fi
}

# FUZZ_PARALLEL targets at a time (each its own process), then the
# verdicts in the targets' order.
running=0
for t in $targets; do
  echo "fuzzing $t for ${seconds}s ..."
  rm -f "$work/logs/$t.verdict"
  fuzz_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=()
broken=()
for t in $targets; do
  verdict="$work/logs/$t.verdict"
  if [ ! -f "$verdict" ]; then
    echo "  $t: the run ended without a verdict" >&2
    failed+=("$t")
    continue
  fi
  case $(head -1 "$verdict") in
    ok) tail -n +2 "$verdict" ;;
    broken) tail -n +2 "$verdict" >&2; broken+=("$t") ;;
    *) tail -n +2 "$verdict" >&2; failed+=("$t") ;;
  esac
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings or failures in: ${failed[*]}" >&2
  [ ${#broken[@]} -ne 0 ] && echo "fuzz.sh: infrastructure failures in: ${broken[*]}" >&2
  exit 1
fi
if [ ${#broken[@]} -ne 0 ]; then
  echo "fuzz.sh: infrastructure failures (no finding) in: ${broken[*]}" >&2
  exit 2
fi
echo "fuzz.sh: every target ran ${seconds}s without a finding"
