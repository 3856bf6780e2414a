#!/usr/bin/python3
"""A 128-slice stack through the module against quelmo on the same scan, and
quelmo.normalise against the programs' own normalisation, per view.

Stacks: for each case a scan is written with make_acquisition, then, taken in turn
`--repeats` times, the wall time of `quelmo SCAN 1 RC 0 127 0 OUT` (reading every
view once, the slices in flight, 128 files written) and of the module's road
(Acquisition(SCAN).sinograms(0, 127) then reconstruct(stack, RC): the same reading
and slices, kept in memory). The two cases: read-bound (256 channels, 1440 views:
reading and -ln dominate) and compute-bound (1024 channels, 360 views).

Normalisation: the counts of a scan's views, I0 images and dark read into arrays,
then quelmo.normalise(projections, flats, darks, times) against
Acquisition.sinograms over every row (the programs' road: the files read, each view
normalised and -ln taken), per view.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_stack_bench.py \\
        [--bin build/release] [--repeats 3] [--cores N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np

import quelmo


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def read_hipic(path):
    data = open(path, "rb").read()
    comment, width, height = np.frombuffer(data, "<u2", 3, 2)
    return np.frombuffer(data, "<u2", int(width) * int(height), 64 + int(comment)).reshape(height, width)


def counts_of(folder):
    entries = [line.split() for line in open(os.path.join(folder, "output.log"))]
    views = sorted((float(key), float(t), int(seq)) for seq, t, key, kind in entries if kind == "1")
    flats = [(float(t), int(seq)) for seq, t, key, kind in entries if kind == "0"]
    image = lambda seq: read_hipic(os.path.join(folder, f"q{seq:04d}.img"))
    return (np.stack([image(seq) for _, _, seq in views]), np.array([t for _, t, _ in views]),
            np.stack([image(seq) for _, seq in flats]), np.array([t for t, _ in flats]),
            read_hipic(os.path.join(folder, "dark.img"))[None])


def stack_case(args, tmp, name, width, views):
    folder = os.path.join(tmp, name)
    rc = (width - 1) / 2 + 0.25
    subprocess.run([os.path.join(args.bin, "make_acquisition"), folder, "--width", str(width), "--height", "128",
                    "--views", str(views), "--rc", str(rc)], check=True, capture_output=True)
    out = os.path.join(tmp, name + "_out")
    env = dict(os.environ, QUELMO_PROGRESS="0")
    if args.cores:
        env["QUELMO_CORES"] = str(args.cores)
    program, module = [], []
    for _ in range(args.repeats):
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        program.append(timed(lambda: subprocess.run(
            [os.path.join(args.bin, "quelmo"), folder, "1", str(rc), "0", "127", "0", out], check=True,
            capture_output=True, env=env)))

        def through_module():
            stack = quelmo.Acquisition(folder).sinograms(0, 127, cores=args.cores)
            quelmo.reconstruct(stack, rc, cores=args.cores)
        module.append(timed(through_module))
    a, b = min(module), min(program)
    print(f"{name}: 128 slices of {width} x {width}, {views} views, best of {args.repeats} taken in turn")
    print(f"  quelmo               {b:7.3f} s   (median {statistics.median(program):.3f})")
    print(f"  module (sinograms + reconstruct) {a:7.3f} s   (median {statistics.median(module):.3f})")
    print(f"  module / quelmo      {a / b:7.3f}")


def normalise_case(args, tmp):
    folder = os.path.join(tmp, "norm")
    subprocess.run([os.path.join(args.bin, "make_acquisition"), folder, "--width", "1024", "--height", "64",
                    "--views", "360", "--rc", "511.75"], check=True, capture_output=True)
    views, view_times, flats, flat_times, dark = counts_of(folder)
    times = (view_times, flat_times, [0.0])
    acquisition = quelmo.Acquisition(folder)
    h = acquisition.height
    mine, theirs = [], []
    for _ in range(args.repeats):
        mine.append(timed(lambda: quelmo.normalise(views, flats, dark, times=times, cores=args.cores)))
        theirs.append(timed(lambda: acquisition.sinograms(0, h - 1, cores=args.cores)))
    m = views.shape[0]
    a, b = min(mine) / m, min(theirs) / m
    print(f"normalise: {m} views of 64 x 1024 counts, best of {args.repeats} taken in turn")
    print(f"  programs' road (files read, normalised, -ln) {b * 1e3:7.3f} ms/view")
    print(f"  quelmo.normalise (arrays in memory)          {a * 1e3:7.3f} ms/view")
    print(f"  normalise / programs'                        {a / b:7.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/release")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--cores", type=int, default=None)
    parser.add_argument("--only", choices=["read", "compute", "normalise"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if args.only in (None, "read"):
            stack_case(args, tmp, "read-bound", 256, 1440)
        if args.only in (None, "compute"):
            stack_case(args, tmp, "compute-bound", 1024, 360)
        if args.only in (None, "normalise"):
            normalise_case(args, tmp)


if __name__ == "__main__":
    main()
