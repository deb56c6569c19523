#!/usr/bin/env bash
# Runs the fuzz programs of a VYX_FUZZ build.
#
#   fuzz/fuzz.sh replay <build dir>
#       every file of fuzz/corpus/<program>/ once through its program
#   fuzz/fuzz.sh run <build dir> <seconds> <parallel> <work dir> [program...]
#       fuzzes each program (all when none is named) for <seconds>, at most
#       <parallel> at a time, one process each; new inputs go to
#       <work dir>/<program>/corpus, findings to <work dir>/<program>/, and a
#       line per program with executions, coverage and findings is printed.
# Exits non-zero when a program crashes, leaks, trips a sanitizer or a check.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
mode=${1:-}
build=${2:-}
[ -n "$mode" ] && [ -d "$build/bin" ] || { echo "usage: $0 replay|run <build dir> ..." >&2; exit 2; }

programs() {
  local p
  for p in "$HERE"/corpus/*/; do basename "$p"; done
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$mode" = replay ]; then
  fail=0
  for p in $(programs); do
    files=("$HERE/corpus/$p"/*)
    if "$build/bin/${p}_fuzz" -runs=1 "${files[@]}" >"$build/replay-$p.log" 2>&1; then
      printf '%-16s %3d files replayed\n' "$p" "${#files[@]}"
    else
      printf '%-16s FAILED (see %s)\n' "$p" "$build/replay-$p.log"
      tail -n 30 "$build/replay-$p.log"
      fail=1
    fi
  done
  exit $fail
fi

[ "$mode" = run ] || { echo "unknown mode $mode" >&2; exit 2; }
seconds=$3 parallel=$4 work=$5
shift 5
list=("$@")
[ ${#list[@]} -gt 0 ] || list=($(programs))
mkdir -p "$work"

one() {  # program
  local p=$1 dir="$work/$1"
  mkdir -p "$dir/corpus"
  local dict=()
  [ -f "$HERE/dict/$p.dict" ] && dict=("-dict=$HERE/dict/$p.dict")
  "$build/bin/${p}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -timeout=60 -rss_limit_mb=4096 \
    -artifact_prefix="$dir/" "${dict[@]}" "$dir/corpus" "$HERE/corpus/$p" >"$dir/log" 2>&1
  echo $? >"$dir/rc"
}

running=0
for p in "${list[@]}"; do
  one "$p" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

fail=0
printf '%-16s %12s %8s %8s %s\n' program executions cov ft findings
for p in "${list[@]}"; do
  dir="$work/$p"
  execs=$(grep -a 'stat::number_of_executed_units' "$dir/log" | tail -n 1 | awk '{print $2}')
  covline=$(grep -aE '^#[0-9]+.*cov: ' "$dir/log" | tail -n 1)
  cov=$(echo "$covline" | sed -nE 's/.*cov: ([0-9]+).*/\1/p')
  ft=$(echo "$covline" | sed -nE 's/.*ft: ([0-9]+).*/\1/p')
  findings=$(ls "$dir" | grep -cE '^(crash|leak|timeout|oom)-')
  printf '%-16s %12s %8s %8s %s\n' "$p" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
  if [ "$(cat "$dir/rc")" != 0 ] || [ "$findings" != 0 ]; then
    fail=1
    grep -aE 'ERROR|SUMMARY|check failed|runtime error' "$dir/log" | head -n 5
  fi
done
exit $fail
