#!/usr/bin/python3
"""How soon Ctrl-C stops the module's long calls.

For each call, its wall time is taken once warm, then the call is run again with
SIGINT sent at a quarter of that time, and the delay from the signal to the
KeyboardInterrupt is printed (median of --repeats), beside the call's whole time.
The calls: find_centre and centre_scan on a 1200 x 1024 sinogram, reconstruct of
an 8-slice stack of it, and Acquisition.sinograms over 64 rows of a 1200-view scan
written with make_acquisition.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_interrupt_bench.py \\
        [--bin build/release] [--repeats 5]
"""
import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import threading
import time

import numpy as np

import quelmo


def delay_after_signal(call, after):
    """Seconds from SIGINT, sent `after` seconds into the call, to its KeyboardInterrupt;
    None when the call ended first."""
    sent = []
    timer = threading.Timer(after, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        return time.monotonic() - sent[0]
    timer.join()
    try:
        time.sleep(1)  # the signal still to come lands here
    except KeyboardInterrupt:
        pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/release")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    s = np.random.default_rng(2).random((1200, 1024)).astype("f4")
    stack = np.repeat(s[:, None, :], 8, axis=1)
    with tempfile.TemporaryDirectory() as tmp:
        scan = os.path.join(tmp, "acq")
        subprocess.run([os.path.join(args.bin, "make_acquisition"), scan, "--width", "256", "--height", "64",
                        "--views", "1200", "--rc", "127.5"], check=True, stdout=subprocess.DEVNULL)
        acquisition = quelmo.Acquisition(scan)
        calls = [("find_centre", lambda: quelmo.find_centre(s)),
                 ("centre_scan", lambda: quelmo.centre_scan(s, 500, 520, 0.5, slices=False)),
                 ("reconstruct", lambda: quelmo.reconstruct(stack, 511.5)),
                 ("sinograms", lambda: acquisition.sinograms(0, 63))]
        print(f"{'call':<14} {'whole s':>9} {'delay s':>9} {'delay/whole':>12}")
        for name, call in calls:
            call()
            start = time.monotonic()
            call()
            whole = time.monotonic() - start
            delays = [d for d in (delay_after_signal(call, whole / 4) for _ in range(args.repeats)) if d is not None]
            if not delays:
                print(f"{name:<14} {whole:9.3f} {'(ended first)':>9}")
                continue
            delay = statistics.median(delays)
            print(f"{name:<14} {whole:9.3f} {delay:9.3f} {delay / whole:12.3f}")


if __name__ == "__main__":
    main()
