#!/usr/bin/env bash
# Cross-builds quelmo and quelmo_ii for other machines (statically linked, run
# under qemu-user) and checks that they write the same slice files, lines,
# messages and exit status as the native build on a set of generated acquisitions.
#
#   tools/cross/cross_check.sh [triple ...]     default: s390x-linux-gnu i686-linux-gnu
#
# "clang" in place of a triple compares this machine's programs built with clang++
# (in build/clang) instead.
#
# Needs g++-<triple> and qemu-user (qemu-s390x, qemu-i386, qemu-aarch64,
# qemu-ppc64le). A triple whose compiler or emulator is missing is reported and
# skipped; exit status 1 when any case differs or a build fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
triples=("$@")
[ ${#triples[@]} -gt 0 ] || triples=(s390x-linux-gnu i686-linux-gnu)

emulator_of() {
  case "$1" in
    s390x-linux-gnu) echo qemu-s390x ;;
    i686-linux-gnu) echo qemu-i386 ;;
    aarch64-linux-gnu) echo qemu-aarch64 ;;
    powerpc64le-linux-gnu) echo qemu-ppc64le ;;
    *) echo "" ;;
  esac
}

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target quelmo quelmo_ii make_acquisition >/dev/null
native=$root/build/release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | make_acquisition options | words between the directory and the output directory | CBP_THREADS
cases=(
  "demo|--width 64 --height 6 --views 90 --phantom demo --noise-seed 3 --noise-sigma 20|1 31.5 0|2"
  "odd_offcentre|--width 37 --height 4 --views 41 --rc 17.25 --noise-seed 5 --noise-sigma 15|0.5 17.25 12.5|3"
  "drift_down_30_views|--width 32 --height 7 --views 30 --dz -2.5 --rc 15.5|1 15.5 -2.5 0|2"
  "drift_up_range|--width 48 --height 10 --views 60 --dz 1.5 --rc 23.5|1 23.5 1.5 2 6 90|1"
  "wide_4096_transform|--width 1100 --height 2 --views 24 --rc 549.5 --noise-seed 9 --noise-sigma 10|1 549.5 0|2"
  "i0_drift_shuffled_log|--width 40 --height 3 --views 50 --i0 4 --i0-slope 200 --log-order shuffled --rc 19.5|1 19.5 -45|2"
  "disc_far_start_angle|--width 33 --height 2 --views 17 --phantom disc --rc 16|2 16 100000|1"
  "bad_rotation_centre|--width 16 --height 2 --views 8|1 0 0|2"
)

echo "fixtures: ${#cases[@]} acquisitions"
for c in "${cases[@]}"; do
  IFS='|' read -r name acq words threads <<<"$c"
  # shellcheck disable=SC2086
  "$native/make_acquisition" "$work/acq/$name" $acq >/dev/null
done

# run OUT PROGRAM CASE: writes OUT/{slices/,stdout,stderr,status}
run() {
  local out=$1 program=$2 c=$3 emulator=$4
  IFS='|' read -r name acq words threads <<<"$c"
  mkdir -p "$out/slices"
  local status=0
  # shellcheck disable=SC2086
  CBP_THREADS=$threads $emulator "$program" "$work/acq/$name" $words "$out/slices" \
    >"$out/stdout" 2>"$out/stderr" || status=$?
  echo "$status" >"$out/status"
}

failed=0
for c in "${cases[@]}"; do
  for program in quelmo quelmo_ii; do
    run "$work/native/${c%%|*}/$program" "$native/$program" "$c" ""
  done
done

# configure BUILD TRIPLE: the build folder set up for the triple (or clang).
configure() {
  if [ "$2" = clang ]; then
    CXX=clang++ cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DQUELMO_WERROR=ON >/dev/null
  else
    cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$2.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQUELMO_TESTS=OFF -DQUELMO_BENCH=OFF -DQUELMO_WERROR=ON >/dev/null
  fi
}

for triple in "${triples[@]}"; do
  if [ "$triple" = clang ]; then
    emulator=""
    build=$root/build/clang
    if ! command -v clang++ >/dev/null; then
      echo "clang: skipped (needs clang++)"
      continue
    fi
  else
    emulator=$(emulator_of "$triple")
    build=$root/build/cross-$triple
    if ! command -v "$triple-g++" >/dev/null || [ -z "$emulator" ] || ! command -v "$emulator" >/dev/null; then
      echo "$triple: skipped (needs $triple-g++ and ${emulator:-an emulator})"
      continue
    fi
  fi
  if ! { configure "$build" "$triple" && cmake --build "$build" -j2 --target quelmo quelmo_ii >/dev/null; }; then
    echo "$triple: build failed"
    failed=1
    continue
  fi
  same=0 differ=0
  for c in "${cases[@]}"; do
    name=${c%%|*}
    for program in quelmo quelmo_ii; do
      out=$work/$triple/$name/$program
      run "$out" "$build/$program" "$c" "$emulator"
      if diff -r "$work/native/$name/$program" "$out" >/dev/null; then
        same=$((same + 1))
      else
        differ=$((differ + 1))
        echo "$triple: $name ($program) differs from the native build:"
        diff -r "$work/native/$name/$program" "$out" | head -5 || true
      fi
    done
  done
  echo "$triple: $same runs identical to the native build, $differ differ"
  [ "$differ" -eq 0 ] || failed=1
done
exit "$failed"
