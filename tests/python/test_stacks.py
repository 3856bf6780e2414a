"""Whole stacks and raw arrays: a stack reconstructed at once is quelmo's run of the
range; counts normalised in memory are the acquisition's sinograms; angles stated
as an array follow QUELMO_ANGLES."""
import os

import numpy as np
import pytest

import quelmo
from conftest import make_acquisition, program, read_slice_file, run


def read_hipic(path):
    data = open(path, "rb").read()
    comment, width, height = np.frombuffer(data, "<u2", 3, 2)
    return np.frombuffer(data, "<u2", int(width) * int(height), 64 + int(comment)).reshape(height, width)


def counts_of(folder):
    """The views (in the log's order of keys), I0 images and dark of an acquisition,
    with their times, as a user would read them with their own reader."""
    entries = [line.split() for line in open(os.path.join(folder, "output.log"))]
    views = sorted((float(key), float(t), int(seq)) for seq, t, key, kind in entries if kind == "1")
    flats = [(float(t), int(seq)) for seq, t, key, kind in entries if kind == "0"]
    image = lambda seq: read_hipic(os.path.join(folder, f"q{seq:04d}.img"))
    return (np.stack([image(seq) for _, _, seq in views]), np.array([t for _, t, _ in views]),
            np.stack([image(seq) for _, seq in flats]), np.array([t for t, _ in flats]),
            read_hipic(os.path.join(folder, "dark.img"))[None])


@pytest.mark.parametrize("threads,cores,dz,rings,turn", [
    (2, None, 0.0, "off", "half"),
    (3, 1, 1.5, "sort", "half"),
    (1, 3, 0.0, "off", "full"),
])
def test_a_stack_is_quelmos_range(tmp_path, threads, cores, dz, rings, turn):
    rc = "20.25" if turn == "full" else "30.75"
    scan = make_acquisition(tmp_path / "acq", "--width", 48 if turn == "full" else 64, "--height", 5,
                            "--views", 120 if turn == "full" else 90, "--rc", rc, "--noise-seed", 4,
                            "--turn", turn, "--dz", dz)
    out = tmp_path / "out"
    out.mkdir()
    run([program("quelmo"), scan, "1", rc, *([str(dz)] if dz else []), "1", "4", "0", str(out)],
        env={"CBP_THREADS": str(threads), "QUELMO_RINGS": rings, "QUELMO_TURN": turn})
    acquisition = quelmo.Acquisition(scan)
    stack = acquisition.sinograms(1, 4, dz=dz)
    assert stack.shape == (acquisition.views, 4, acquisition.width)
    for i in range(4):
        assert stack[:, i, :].tobytes() == acquisition.sinogram(1 + i, dz=dz).tobytes()
    slices = quelmo.reconstruct(stack, float(rc), threads=threads, cores=cores, rings=rings, turn=turn)
    assert slices.dtype == np.float32 and slices.shape[0] == 4
    for i, name in enumerate(sorted(os.listdir(out))):
        assert slices[i].tobytes() == read_slice_file(out / name).tobytes(), name
    # Any strides, and float64: the same slices.
    wide = np.zeros((stack.shape[0], 8, stack.shape[2]), np.float64)
    wide[:, ::2, :] = stack
    assert quelmo.reconstruct(wide[:, ::2, :], float(rc), threads=threads, rings=rings,
                              turn=turn).tobytes() == slices.tobytes()


def test_counts_normalised_in_memory_are_the_acquisitions_sinograms(tmp_path):
    scan = make_acquisition(tmp_path / "acq", "--width", 40, "--height", 4, "--views", 60, "--rc", 19.5,
                            "--noise-seed", 9, "--noise-sigma", 3, "--dead", 2, "--i0-slope", 4)
    views, view_times, flats, flat_times, dark = counts_of(scan)
    expected = quelmo.Acquisition(scan).sinograms(0, 3)
    got = quelmo.normalise(views, flats, dark, times=(view_times, flat_times, [0.0]))
    assert got.dtype == np.float32 and got.shape == expected.shape
    assert got.tobytes() == expected.tobytes()
    # Any layout and count type; one row as (views, width).
    assert quelmo.normalise(views.astype(np.float64), np.asfortranarray(flats), dark.astype(np.int32),
                            times=(view_times, flat_times, [0.0]), cores=1).tobytes() == expected.tobytes()
    row = quelmo.normalise(views[:, 2, :], flats[:, 2, :], dark[:, 2, :], times=(view_times, flat_times, [0.0]))
    assert row.tobytes() == expected[:, 2, :].tobytes()


def test_normalise_without_times_takes_the_means():
    rng = np.random.default_rng(3)
    views = rng.integers(1000, 20000, (20, 3, 16)).astype(np.uint16)
    flats = rng.integers(20000, 30000, (4, 3, 16)).astype(np.uint16)
    darks = rng.integers(90, 110, (2, 3, 16)).astype(np.uint16)
    got = quelmo.normalise(views, flats, darks)
    # Means summed in double and rounded to float, then the programs' arithmetic.
    flat = (flats.astype(np.float64).sum(0) / 4).astype(np.float32).astype(np.float64)
    dark = (darks.astype(np.float64).sum(0) / 2).astype(np.float32).astype(np.float64)
    transmission = ((views - dark) / (flat - dark)).astype(np.float32)
    assert np.allclose(got, -np.log(transmission.astype(np.float64)), rtol=0, atol=1e-6)
    no_dark = quelmo.normalise(views, flats, None)
    assert np.allclose(no_dark, -np.log(views / (flats.astype(np.float64).sum(0) / 4)), atol=1e-6)
    bad = [
        (TypeError, (views.astype(np.complex64), flats, darks)),
        (TypeError, (views.astype(">u2"), flats, darks)),
        (ValueError, (views, flats[:, :2], darks)),
        (ValueError, (views, flats[:0], darks)),
        (ValueError, (views[0], flats, darks)),
    ]
    for error, args in bad:
        with pytest.raises(error):
            quelmo.normalise(*args)
    with pytest.raises(ValueError):
        quelmo.normalise(views, flats, darks, times=(np.arange(19), [0, 1, 2, 3], [0, 0]))
    with pytest.raises(TypeError):
        quelmo.normalise(views, flats, darks, times=[np.arange(20), [0, 1, 2, 3], [0, 0]])


def test_angles_as_an_array_follow_quelmo_angles(scan, tmp_path):
    acquisition = quelmo.Acquisition(scan)
    sinogram = acquisition.sinogram(2)
    m = sinogram.shape[0]
    plain = quelmo.reconstruct(sinogram, 30.75, ra0=12.0)
    step = 180.0 / m
    # The equally spaced list starting at 12 degrees: ra0 12 as well.
    angles = 12.0 + step * np.arange(m)
    assert quelmo.reconstruct(sinogram, 30.75, angles=angles).tobytes() == plain.tobytes()
    # A list starting at 5 adds to ra0 = 7; jitter within a tenth of the step passes.
    jitter = 5.0 + step * np.arange(m) + 0.09 * step * np.sin(np.arange(m))
    jitter[0] = 5.0
    assert quelmo.reconstruct(sinogram, 30.75, ra0=7.0, angles=list(jitter)).tobytes() == plain.tobytes()
    # The same angles through a file, as quelmo reads QUELMO_ANGLES.
    listed = tmp_path / "angles.txt"
    listed.write_text("\n".join(f"{a!r}" for a in jitter) + "\n")
    out = tmp_path / "out"
    out.mkdir()
    run([program("quelmo"), scan, "1", "30.75", "2", "2", "7", str(out)], env={"QUELMO_ANGLES": str(listed)})
    assert read_slice_file(out / "2.tif").tobytes() == plain.tobytes()
    assert quelmo.reconstruct(sinogram, 30.75, ra0=7.0, angles=listed).tobytes() == plain.tobytes()
    # A closing view one turn after the first is left out.
    closed = np.vstack([sinogram, sinogram[:1, ::-1]])
    with_closing = np.append(angles, 12.0 + 180.0)
    assert quelmo.reconstruct(closed, 30.75, angles=with_closing).tobytes() == plain.tobytes()
    stack = acquisition.sinograms(1, 3)
    assert (quelmo.reconstruct(np.concatenate([stack, stack[:1, :, ::-1]]), 30.75, angles=with_closing)[1].tobytes()
            == plain.tobytes())
    for bad in (angles[:-1], angles + 0.2 * step * (np.arange(m) == 7), np.full(m, np.nan), angles[None]):
        with pytest.raises(ValueError):
            quelmo.reconstruct(sinogram, 30.75, angles=bad)
    with pytest.raises(TypeError):
        quelmo.reconstruct(sinogram, 30.75, angles=["a"] * m)
