"""Fixtures of the module's tests: the built programs and small acquisitions."""
import os
import struct
import subprocess

import numpy as np
import pytest

BIN = os.environ.get("QUELMO_BIN_DIR", "build/release")


def program(name):
    return os.path.join(BIN, name)


def run(args, env=None, check=True):
    full_env = dict(os.environ)
    full_env.update(env or {})
    result = subprocess.run(args, capture_output=True, text=True, errors="surrogateescape", env=full_env)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr}")
    return result


def make_acquisition(folder, *options):
    run([program("make_acquisition"), str(folder), *map(str, options)])
    return str(folder)


def read_slice_file(path):
    """The floats of a slice file: one little-endian strip of width x width floats."""
    data = open(path, "rb").read()
    assert data[:4] == b"II*\0"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for e in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * e)
        if kind == 3 and n == 1:
            value &= 0xFFFF
        tags[tag] = value
    width, offset = tags[256], tags[273]
    return np.frombuffer(data, dtype="<f4", count=width * width, offset=offset).reshape(width, width)


@pytest.fixture(scope="session")
def scan(tmp_path_factory):
    """A noisy phantom, 64 channels, 6 rows, 90 views, the axis off the middle."""
    folder = tmp_path_factory.mktemp("scan") / "acq"
    return make_acquisition(folder, "--width", 64, "--height", 6, "--views", 90, "--rc", 30.75,
                            "--noise-seed", 7, "--noise-sigma", 2)
