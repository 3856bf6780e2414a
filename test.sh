#!/usr/bin/env bash
# Builds the project and runs its tests.
#
#   ./test.sh          the release build and its test suite
#   ./test.sh --all    that with the Python module, then the AddressSanitizer+UBSan and ThreadSanitizer builds
#                      and suites, the whole project built with Clang (its suite, and
#                      whole runs compared byte for byte with the g++ programs), the
#                      fuzz targets (fuzz/run.sh --seed 1 20) and the cross-machine
#                      checks (s390x, i686, aarch64 under qemu-user) when their
#                      packages can be installed. With --all SLURM's daemons are
#                      installed too (slurmctld slurmd slurm-client munge) and
#                      quelmo_slurm's tests run against a throw-away two-node cluster
#                      in a step of their own (slurm); without them those tests skip.
#                      This is what CI runs (.ci/run).
#
# Debian packages the build needs and lacks are installed first when this can be done
# without asking (as root, or through sudo -n); otherwise GoogleTest is built from
# Debian's googletest sources (/usr/src/googletest) when only it is missing, and for
# anything else one line names the command to run, with exit status 1.
set -euo pipefail
cd "$(dirname "$0")"

all=0
case "${1:-}" in
  "") ;;
  --all) all=1 ;;
  *) echo "usage : ./test.sh [--all]" >&2; exit 1 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

# Seconds taken by each step, printed at the end: wall clock, and the processor time
# of the commands it ran (what a busy shared machine does not inflate).
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
child_cpu_seconds() {  # reads what `times`, run in this shell, wrote
  tail -n 1 "$times_file" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}
timings=()
step() {
  local name=$1 start=$SECONDS cpu
  times >"$times_file"
  cpu=$(child_cpu_seconds)
  shift
  echo "== $name =="
  "$@"
  times >"$times_file"
  timings+=("$name $((SECONDS - start)) s (cpu $(($(child_cpu_seconds) - cpu)) s)")
}

# The packages of the list that are not installed (none when dpkg is missing: not a
# Debian machine, and the configure step says what it lacks).
missing_packages() {
  command -v dpkg >/dev/null || return 0
  local pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || echo "$pkg"
  done
}

# How packages are installed here without asking: as root, or through sudo -n.
# Status 1 when neither is possible.
installer() {
  if [ "$(id -u)" -eq 0 ]; then
    install=(env DEBIAN_FRONTEND=noninteractive apt-get)
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    install=(sudo -n env DEBIAN_FRONTEND=noninteractive apt-get)
  else
    return 1
  fi
}

install_packages() {
  echo "installing $*"
  "${install[@]}" update -q >/dev/null && "${install[@]}" install -y -q "$@" >/dev/null
}

gtest_packages=(libgtest-dev libgmock-dev)
needed=(g++ cmake make pkg-config libtiff-dev man-db groff-base parallel)
[ "$all" -eq 0 ] || needed+=(clang libclang-rt-14-dev python3-dev python3-numpy python3-pytest python3-mypy pybind11-dev
                              slurmctld slurmd slurm-client munge)
gtest_args=()

packages() {
  local missing everything
  mapfile -t missing < <(missing_packages "${needed[@]}")
  mapfile -t everything < <(missing_packages "${needed[@]}" "${gtest_packages[@]}")
  [ ${#everything[@]} -gt 0 ] || return 0
  if installer; then
    install_packages "${everything[@]}" && return 0
    echo "test.sh: could not install the Debian packages ${everything[*]}" >&2
    exit 1
  fi
  if [ ${#missing[@]} -eq 0 ] && [ -f /usr/src/googletest/CMakeLists.txt ]; then
    build_googletest
    return 0
  fi
  echo "test.sh: missing Debian packages: run sudo apt-get install -y ${everything[*]}" >&2
  exit 1
}

# GoogleTest and GoogleMock from Debian's sources, installed under build/googletest.
build_googletest() {
  local prefix=$PWD/build/googletest/install
  echo "building GoogleTest from /usr/src/googletest"
  cmake -S /usr/src/googletest -B build/googletest/build -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build build/googletest/build -j "$jobs" >/dev/null
  cmake --install build/googletest/build >/dev/null
  gtest_args=(-DGTest_DIR="$prefix/lib/cmake/GTest")
}

# With --all the release build also builds and tests the Python module (its test
# needs the interpreter, which a sanitizer build's module cannot run in unaided).
# With --all the tests against a running SLURM (SlurmArrays.*) are a step of their own.
preset() {
  local extra=() filter=()
  [ "$all" -eq 1 ] && [ "$1" = release ] && extra=(-DQUELMO_PYTHON=ON) && filter=(-E '^SlurmArrays[.]')
  cmake --preset "$1" -DQUELMO_WERROR=ON -DQUELMO_TESTS=ON "${gtest_args[@]}" "${extra[@]}" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs" "${filter[@]}"
}

# quelmo_slurm's job arrays on a throw-away SLURM cluster (one at a time).
slurm_tests() {
  ctest --preset release -R '^SlurmArrays[.]'
}

# Everything (programs, tests, benchmarks, tools) built with Clang, warnings as errors.
clang_build() {
  CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Release -DQUELMO_WERROR=ON \
    -DQUELMO_TESTS=ON "${gtest_args[@]}" >/dev/null
  cmake --build build/clang -j "$jobs"
  ctest --test-dir build/clang -j "$jobs" --output-on-failure --no-tests=error -E '^SlurmArrays[.]'
}

cross_machines() {
  local missing
  mapfile -t missing < <(missing_packages g++-s390x-linux-gnu g++-i686-linux-gnu g++-aarch64-linux-gnu \
                                          qemu-user googletest)
  if [ ${#missing[@]} -gt 0 ] && ! { installer && install_packages "${missing[@]}"; }; then
    echo "cross check skipped: ${missing[*]} could not be installed"
    return 0
  fi
  tools/cross/cross_check.sh s390x-linux-gnu i686-linux-gnu aarch64-linux-gnu
  .ci/cross-aarch64
}

step packages packages
step release preset release
if [ "$all" -eq 1 ]; then
  step slurm slurm_tests
  step asan preset asan
  step tsan preset tsan
  step clang clang_build
  step clang-same-bytes tools/cross/cross_check.sh clang
  step fuzz fuzz/run.sh --seed 1 20
  step cross cross_machines
fi
echo "== times: $(IFS=,; echo "${timings[*]}" | sed 's/,/, /g') =="
