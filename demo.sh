#!/usr/bin/env bash
# Builds the programs, writes a demo acquisition (a phantom of a few ellipses,
# 360 views, a dark level of 100 counts and a drifting I0), reconstructs every
# slice and says where the slices are, then finds the rotation centre again.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQUELMO_TESTS=OFF -DQUELMO_BENCH=OFF >/dev/null
cmake --build build/demo -j "$jobs" --target quelmo quelmo_ii quelmo_centre make_acquisition >/dev/null
rm -rf demo
build/demo/make_acquisition demo/acquisition --width 256 --height 8 --views 360 \
  --rc 127.75 --dz 1.5 --i0 4 --i0-slope 5 --noise-seed 1 --noise-sigma 40
mkdir -p demo/slices
echo "quelmo demo/acquisition 1 127.75 1.5 0 demo/slices"
build/demo/quelmo demo/acquisition 1 127.75 1.5 0 demo/slices
echo
echo "Slices (32-bit float TIFF, 256 x 256, attenuation per pixel) are in demo/slices/."
echo "Open them in ImageJ/Fiji (File > Open), with Python's tifffile or PIL, or inspect"
echo "one with 'tiffinfo demo/slices/3.tif' (Debian package libtiff-tools)."
echo
echo "The demo acquisition's rotation centre is 127.75; quelmo_centre finds it from image row 4:"
mkdir -p demo/centre
echo "quelmo_centre demo/acquisition 4 demo/centre"
build/demo/quelmo_centre demo/acquisition 4 demo/centre
echo "Every candidate is a page of demo/centre/centres.tif (File > Open in ImageJ/Fiji gives a stack)."
