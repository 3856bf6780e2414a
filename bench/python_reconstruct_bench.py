#!/usr/bin/python3
"""quelmo.reconstruct at N = 2048 channels, M = 1500 views against the engine.

Writes a one-row acquisition with the fixture writer, gathers its sinogram with
quelmo.Acquisition, and prints the median wall time of quelmo.reconstruct (the
copy into the engine's memory, the slice, the copy out) over several calls with
the kept plan and workspace, and the engine's own slice time on the same engine
(quelmo._engine_seconds: the slice alone, the sinogram already in place), the two
taken in turn so that both see the same machine, then their ratio. --engine-bench
also runs backproject_bench on the same sizes.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_reconstruct_bench.py \
        [--bin build/release] [--repeats 7] [--threads 2] [--engine-bench]
"""
import argparse
import os
import re
import statistics
import subprocess
import tempfile
import time

import quelmo


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/release")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--engine-bench", action="store_true", help="also run backproject_bench")
    args = parser.parse_args()
    n, m = 2048, 1500
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "acq")
        subprocess.run([os.path.join(args.bin, "make_acquisition"), folder, "--width", str(n), "--height", "1",
                        "--views", str(m), "--rc", "1023.25"], check=True, capture_output=True)
        sinogram = quelmo.Acquisition(folder).sinogram(0)
    quelmo.reconstruct(sinogram, 1023.25, threads=args.threads)  # the plan and workspace, kept
    module, engine = [], []
    for _ in range(args.repeats):
        start = time.perf_counter()
        quelmo.reconstruct(sinogram, 1023.25, threads=args.threads)
        module.append(time.perf_counter() - start)
        engine.append(quelmo._engine_seconds(sinogram, 1023.25, threads=args.threads))
    a, b = statistics.median(module), statistics.median(engine)
    print(f"{n} x {m}, threads {args.threads}, median of {args.repeats} each, taken in turn:")
    print(f"  quelmo.reconstruct  {a:.4f} s/slice (min {min(module):.4f})")
    print(f"  engine slice alone  {b:.4f} s/slice (min {min(engine):.4f})")
    print(f"  module / engine     {a / b:.3f} (medians), {min(module) / min(engine):.3f} (minima)")
    if not args.engine_bench:
        return
    command = [os.path.join(args.bin, "bench", "backproject_bench"), "--large-only", "--no-tall", "--repeats", "3"]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    print(out)


if __name__ == "__main__":
    main()
