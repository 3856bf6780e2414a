#!/usr/bin/env bash
# Builds and runs every test in the release, AddressSanitizer+UBSan and ThreadSanitizer builds.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
for preset in release asan tsan; do
  echo "== $preset =="
  cmake --preset "$preset" -DQUELMO_WERROR=ON -DQUELMO_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
