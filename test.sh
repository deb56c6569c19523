#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: all of them in the
# normal build, the library tests again under AddressSanitizer and UBSan (and
# the Qt widget tests, offscreen, in a build of their own), and the threaded
# cores under ThreadSanitizer. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc)

./install.sh || { echo "test.sh: install failed"; exit 1; }

fail=0
RUNNER=(env)
passed_total=0
failed_total=0

configure_and_build() {  # dir, extra cmake args... [--target targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ]; then shift; targets=("$@"); break; fi
    args+=("$1"); shift
  done
  cmake -S "$ROOT" -B "$dir" -G Ninja "${args[@]}" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS" ${targets[@]:+--target "${targets[@]}"} 2>&1 | tail -n 40
  return "${PIPESTATUS[0]}"
}

run_ctest() {  # name, dir, ctest args...
  local name=$1 dir=$2; shift 2
  echo "=== $name ==="
  local log="$dir/ctest-$name.log"
  "${RUNNER[@]}" ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@" 2>&1 | tee "$log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ +Start +[0-9]+: '
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local failed total
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    passed_total=$((passed_total + total - failed))
    failed_total=$((failed_total + failed))
  elif ! grep -q 'No tests were found' "$log"; then
    failed_total=$((failed_total + 1))
  fi
  [ "$rc" -eq 0 ] || fail=1
}

mkdir -p build
echo "=== build (RelWithDebInfo) ==="
if configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_WERROR=ON; then
  run_ctest all build -LE x11
  if ctest --test-dir build -N -L x11 | grep -q 'Total Tests: [1-9]'; then
    # Display tests get a virtual X server of their own.
    RUNNER=(xvfb-run -a -s "-screen 0 1920x1080x24")
    # One at a time: the end-to-end tests move the one pointer of that display.
    QTWEBENGINE_DISABLE_SANDBOX=1 run_ctest x11 build -L x11 -j1
    RUNNER=(env)
  fi
else
  echo "test.sh: build failed"; fail=1
fi

if [ "${VYX_SKIP_SANITIZERS:-0}" != "1" ]; then
  echo "=== build (AddressSanitizer + UBSan) ==="
  if configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug "-DVYX_SANITIZE=address;undefined" \
       -DVYX_WITH_QT=OFF -DVYX_BUILD_BENCH=OFF -DVYX_WERROR=ON; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$ROOT/testing/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_ctest asan build-asan -L lib -LE 'nosan|x11'
  else
    echo "test.sh: sanitizer build failed"; fail=1
  fi
  echo "=== build (AddressSanitizer + UBSan, Qt tests on the offscreen platform) ==="
  # The player program too: its tests look for what the build puts beside it.
  QT_TESTS=(VYXPlay vyxui_tests vyxplay_ui_tests vyxplay_controls_tests vyxplay_progresslist_tests
    vyxplay_blockdialogs_tests vyxplay_diskclip_tests)
  if configure_and_build build-asan-qt -DCMAKE_BUILD_TYPE=Debug "-DVYX_SANITIZE=address;undefined" \
       -DVYX_BUILD_BENCH=OFF --target "${QT_TESTS[@]}"; then
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
      LSAN_OPTIONS=suppressions=$ROOT/testing/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_ctest asan-qt build-asan-qt -L qt -LE 'nosan|x11'
  else
    echo "test.sh: Qt sanitizer build failed"; fail=1
  fi
  echo "=== build (ThreadSanitizer) ==="
  if configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVYX_SANITIZE=thread \
       -DVYX_WITH_QT=OFF -DVYX_BUILD_BENCH=OFF -DVYX_WERROR=ON; then
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest tsan build-tsan -L tsan -LE 'nosan|x11'
  else
    echo "test.sh: thread-sanitizer build failed"; fail=1
  fi
fi

# Fuzzing: the libFuzzer programs built with clang, every corpus file replayed,
# then each program fuzzed briefly (VYX_FUZZ_SECONDS each, three at a time).
# VYX_SKIP_FUZZ=1 leaves the step out.
fuzz_step() {
  echo "=== fuzz (clang, libFuzzer + AddressSanitizer + UBSan) ==="
  if ! CC=clang CXX=clang++ cmake -S "$ROOT" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_FUZZ=ON \
         -DVYX_WITH_QT=OFF -DVYX_BUILD_BENCH=OFF -DVYX_BUILD_TESTS=OFF >build-fuzz.configure.log 2>&1; then
    cat build-fuzz.configure.log; echo "test.sh: fuzz configure failed"; fail=1; return
  fi
  cmake --build build-fuzz -j "$JOBS" --target vyx_fuzz 2>&1 | tail -n 20
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then
    echo "test.sh: fuzz build failed"; fail=1; return
  fi
  fuzz/fuzz.sh replay build-fuzz || { echo "test.sh: a corpus file fails"; fail=1; }
  rm -rf build-fuzz/fuzz-run
  fuzz/fuzz.sh run build-fuzz "${VYX_FUZZ_SECONDS:-15}" 3 build-fuzz/fuzz-run \
    || { echo "test.sh: fuzzing found a fault (inputs in build-fuzz/fuzz-run)"; fail=1; }
}
if [ "${VYX_SKIP_FUZZ:-0}" != "1" ]; then
  fuzz_step
fi

echo
echo "tests: $passed_total passed, $failed_total failed"
exit $fail
