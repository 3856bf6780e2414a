#!/usr/bin/env bash
# Builds the fuzz targets (clang++, libFuzzer, ASan + UBSan; CMake preset "fuzz")
# and runs each one for SECONDS (default 20) from its seed corpus in fuzz/corpus/.
# New inputs go to a scratch folder, never into the committed seeds; a finding
# stops the script with the failing input saved as build/fuzz/findings/<target>-*.
#   fuzz/run.sh [--seed S] [SECONDS] [TARGET...]     targets: header log names scan tiff hdf5
# With --seed the inputs tried are the same sequence on every run (libFuzzer's
# -seed), so a bounded run that passed once passes again: that is how CI runs it.
# Without it every run explores afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
seed_option=()
if [ "${1:-}" = --seed ]; then
  seed_option=(-seed="$2")
  shift 2
fi
seconds=${1:-20}
shift || true
targets=("$@")
every=0
if [ ${#targets[@]} -eq 0 ]; then
  targets=(header log names scan tiff)
  every=1
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"
# hdf5 is built when libhdf5 is there.
if [ "$every" -eq 1 ] && [ -x build/fuzz/fuzz/fuzz_hdf5 ]; then targets+=(hdf5); fi
mkdir -p build/fuzz/findings
# The targets write their folders under TMPDIR; memory is faster than a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
for name in "${targets[@]}"; do
  # fuzz_tiff and fuzz_hdf5 are built only where their library is found.
  if [ ! -x "build/fuzz/fuzz/fuzz_$name" ]; then
    echo "== fuzz_$name: not built (its library is missing), skipped =="
    continue
  fi
  echo "== fuzz_$name, ${seconds} s =="
  scratch=$(mktemp -d)
  log="build/fuzz/fuzz_$name.log"
  # -timeout: an input that takes over 10 s (a wait on a named pipe) is a finding.
  set +e
  # fuzz_hdf5: the library asks malloc for sizes read from the file (petabytes), which
  # fails and is handled as an error in a program; here too, instead of a finding. Its
  # own leaks on malformed files are suppressed (fuzz/hdf5.supp), not ours.
  target_env=()
  target_options=()
  if [ "$name" = hdf5 ]; then
    target_env=(ASAN_OPTIONS=allocator_may_return_null=1 LSAN_OPTIONS=suppressions=fuzz/hdf5.supp)
    target_options=(-malloc_limit_mb=1000000000)
  fi
  env "${target_env[@]}" build/fuzz/fuzz/fuzz_"$name" "${seed_option[@]}" "${target_options[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$name-" \
    "$scratch" "fuzz/corpus/$name" >"$log" 2>&1
  status=$?
  set -e
  rm -rf "$scratch"
  grep -E "INFO: seed corpus|DONE|stat::number_of_executed_units|ERROR|SUMMARY|mismatch|not one printable|Test unit written" "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$name: finding (exit status $status), see $log and build/fuzz/findings/" >&2
    exit 1
  fi
done
