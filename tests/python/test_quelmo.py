"""The module against the programs: the same slices bit for bit, the same centre,
the same messages; bad arguments refused with a clear exception."""
import os
import threading

import numpy as np
import pytest

import quelmo
from conftest import make_acquisition, program, read_slice_file, run


# threads, dz, dr, ra0, rings: the words, CBP_THREADS and QUELMO_RINGS of one quelmo run.
RUNS = [
    (2, None, 1.0, 0.0, "off"),
    (3, 1.5, 0.7, 30.0, "sort"),
    (1, -2.25, 2.0, -90.0, "all"),
    (2, None, 1.0, 45.0, "sort:5"),
]


@pytest.mark.parametrize("threads,dz,dr,ra0,rings", RUNS)
def test_slices_are_the_programs_bytes(scan, tmp_path, threads, dz, dr, ra0, rings):
    rc = 30.75
    words = [scan, dr, rc] + ([dz] if dz is not None else []) + [ra0, tmp_path]
    run([program("quelmo"), *map(str, words)], env={"CBP_THREADS": str(threads), "QUELMO_RINGS": rings})
    acquisition = quelmo.Acquisition(scan)
    files = sorted(os.listdir(tmp_path))
    assert len(files) == acquisition.height + int(np.ceil(abs(dz or 0)))
    for i, name in enumerate(files):
        sinogram = acquisition.sinogram(i, dz=dz or 0.0)
        assert sinogram.shape == (acquisition.views, acquisition.width) and sinogram.dtype == np.float32
        for cores in (1, None):
            mine = quelmo.reconstruct(sinogram, rc, dr=dr, ra0=ra0, threads=threads, cores=cores, rings=rings)
            assert mine.tobytes() == read_slice_file(tmp_path / name).tobytes(), (name, cores)


@pytest.mark.parametrize("mode", ["sort", "all"])
def test_rings_on_a_scan_with_unusable_pixels_are_the_programs(tmp_path, mode):
    # Zero and saturated counts: the programs repair them as they read the rows
    # under QUELMO_RINGS, then take the ring removal step on each sinogram.
    scan = make_acquisition(tmp_path / "acq", "--width", 64, "--height", 3, "--views", 90, "--rc", 30.75,
                            "--noise-seed", 5, "--noise-sigma", 2, "--stripes", 3, "--zingers", 0.01)
    out = tmp_path / "out"
    out.mkdir()
    env = {"QUELMO_RINGS": mode}
    run([program("quelmo"), scan, "1", "30.75", "0", "2", "0", str(out)], env=env)
    acquisition = quelmo.Acquisition(scan)
    stack = acquisition.sinograms(0, 2, rings=mode)
    assert stack.tobytes() != acquisition.sinograms(0, 2).tobytes()  # the repair acts on this scan
    slices = quelmo.reconstruct(stack, 30.75, rings=mode)
    for i, name in enumerate(sorted(os.listdir(out))):
        expected = read_slice_file(out / name).tobytes()
        assert slices[i].tobytes() == expected, name
        assert quelmo.reconstruct(acquisition.sinogram(i, rings=mode), 30.75, rings=mode).tobytes() == expected
    sinogram = acquisition.sinogram(1, rings=mode)
    _, centre = centre_lines(run([program("quelmo_centre"), scan, "1", str(tmp_path)], env=env))
    assert quelmo.find_centre(stack, rings=mode) == float(centre[1])
    candidates, _ = centre_lines(run([program("quelmo_centre"), scan, "1", "30", "31.5", "0.5", str(tmp_path)],
                                     env=env))
    centres, scores, _ = quelmo.centre_scan(sinogram, 30, 31.5, 0.5, slices=False, rings=mode)
    assert [f"{s:.8f}" for s in scores] == [s for _, s in candidates]


def test_reused_engine_and_strided_input_give_the_same_bits(scan):
    acquisition = quelmo.Acquisition(scan)
    a, b = acquisition.sinogram(1), acquisition.sinogram(4)
    first = quelmo.reconstruct(a, 30.75)
    quelmo.reconstruct(b, 29.5, dr=0.5, ra0=10)      # same shape: the kept engine, moved
    quelmo.reconstruct(b[:, :40].copy(), 20.0)       # another shape: a new one
    assert quelmo.reconstruct(a, 30.75).tobytes() == first.tobytes()
    wide = np.zeros((a.shape[0], 2 * a.shape[1]), np.float32)
    wide[:, ::2] = a
    assert quelmo.reconstruct(wide[:, ::2], 30.75).tobytes() == first.tobytes()
    assert quelmo.reconstruct(np.asfortranarray(a), 30.75).tobytes() == first.tobytes()


def test_remove_rings_is_the_reconstruction_step(scan):
    sinogram = quelmo.Acquisition(scan).sinogram(2)
    for mode in ("sort", "sort:7", "all"):
        cleaned = quelmo.remove_rings(sinogram, mode)
        assert cleaned.shape == sinogram.shape and cleaned.dtype == np.float32
        assert cleaned.tobytes() != sinogram.tobytes()
        assert (quelmo.reconstruct(cleaned, 30.75).tobytes() ==
                quelmo.reconstruct(sinogram, 30.75, rings=mode).tobytes())
    assert quelmo.remove_rings(sinogram, "off").tobytes() == sinogram.tobytes()
    with pytest.raises(ValueError):
        quelmo.remove_rings(sinogram, "sort:2")


def test_threads_of_the_caller_run_beside_it(scan):
    acquisition = quelmo.Acquisition(scan)
    sinograms = [acquisition.sinogram(i) for i in range(4)]
    expected = [quelmo.reconstruct(s, 30.75, threads=3).tobytes() for s in sinograms]
    got = [None] * 4

    def work(i):
        for _ in range(5):
            got[i] = quelmo.reconstruct(sinograms[i], 30.75, threads=3).tobytes()

    workers = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert got == expected


def centre_lines(result):
    lines = [line.split("\t") for line in result.stdout.splitlines()]
    return lines[:-1], lines[-1]


@pytest.mark.parametrize("threads", [2, 3])
def test_centre_is_the_programs(scan, tmp_path, threads):
    acquisition = quelmo.Acquisition(scan)
    sinogram = acquisition.sinogram(3)
    result = run([program("quelmo_centre"), scan, "3", str(tmp_path)], env={"CBP_THREADS": str(threads)})
    _, centre = centre_lines(result)
    assert centre[0] == "centre"
    # The program's estimates take two rows on each side of slice 3.
    assert quelmo.find_centre(acquisition.sinograms(1, 5), threads=threads) == float(centre[1])
    with pytest.raises(ValueError, match="odd number of rows"):
        quelmo.find_centre(acquisition.sinograms(1, 4))

    result = run([program("quelmo_centre"), scan, "3", "29.5", "31.75", "0.25", str(tmp_path)],
                 env={"CBP_THREADS": str(threads)})
    candidates, _ = centre_lines(result)
    centres, scores, slices = quelmo.centre_scan(sinogram, 29.5, 31.75, 0.25, threads=threads)
    assert [f"{c:g}" for c in centres] == [c for c, _ in candidates]
    assert [f"{s:.8f}" for s in scores] == [s for _, s in candidates]
    assert slices.shape == (len(centres), 64, 64) and slices.dtype == np.float32
    for rc, page in zip(centres, slices):
        assert page.tobytes() == quelmo.reconstruct(sinogram, rc, threads=threads).tobytes()


@pytest.mark.parametrize("rc", ["12.4", "33.5", "45.25"])
def test_full_turns_are_the_programs_bytes_and_centre(tmp_path, rc):
    scan = make_acquisition(tmp_path / "acq", "--width", 56, "--height", 2, "--views", 240, "--rc", rc,
                            "--turn", "full", "--noise-seed", 3)
    out = tmp_path / "out"
    out.mkdir()
    run([program("quelmo"), scan, "1", rc, "0", str(out)], env={"QUELMO_TURN": "full"})
    sinogram = quelmo.Acquisition(scan).sinogram(1)
    mine = quelmo.reconstruct(sinogram, float(rc), turn="full")
    width = 56 + 2 * int(np.ceil(abs(float(rc) - 27.5)))
    assert mine.shape == (width, width)
    assert mine.tobytes() == read_slice_file(out / "1.tif").tobytes()
    result = run([program("quelmo_centre"), scan, "1", str(out)], env={"QUELMO_TURN": "full"})
    _, centre = centre_lines(result)
    assert quelmo.find_centre(sinogram, turn="full") == float(centre[1])


@pytest.mark.parametrize("samples", ["u16", "f32"])
def test_tiff_folders_are_the_programs_bytes(tmp_path, samples):
    scan = make_acquisition(tmp_path / "scan", "--width", 40, "--height", 3, "--views", 60, "--rc", "19.6",
                            "--noise-seed", 4, "--tiff", samples)
    out = tmp_path / "out"
    out.mkdir()
    run([program("quelmo"), scan, "1", "19.6", "0", str(out)])
    acquisition = quelmo.Acquisition(scan)
    assert (acquisition.width, acquisition.height, acquisition.views) == (40, 3, 60)
    for i in range(3):
        mine = quelmo.reconstruct(acquisition.sinogram(i), 19.6)
        assert mine.tobytes() == read_slice_file(out / f"{i}.tif").tobytes(), i


def test_failures_raise_the_programs_message(tmp_path):
    broken = make_acquisition(tmp_path / "acq", "--width", 16, "--height", 2, "--views", 8)
    os.remove(os.path.join(broken, "dark.img"))
    cases = [
        ([str(tmp_path / "none")], {}, {}),
        ([broken], {}, {}),
        ([str(tmp_path)], {}, {}),
        ([broken], {"RHP_D": "other.img"}, {"rhp_d": "other.img"}),
        ([broken], {"RHP_O": str(tmp_path / "no.log")}, {"rhp_o": str(tmp_path / "no.log")}),
    ]
    for words, env, kwargs in cases:
        result = run([program("quelmo"), *words, "1", "7.5", "0", str(tmp_path)], env=env, check=False)
        assert result.returncode == 1
        with pytest.raises(quelmo.Error) as raised:
            quelmo.Acquisition(*words, **kwargs)
        assert str(raised.value) + "\n" == result.stderr
    assert not issubclass(quelmo.Error, (ValueError, TypeError))

    # A view that cannot be read once the scan is done: raised by sinogram().
    whole = make_acquisition(tmp_path / "whole", "--width", 16, "--height", 2, "--views", 8)
    acquisition = quelmo.Acquisition(whole)
    os.truncate(os.path.join(whole, "q0005.img"), 100)
    result = run([program("quelmo"), whole, "1", "7.5", "0", str(tmp_path)], check=False)
    with pytest.raises(quelmo.Error) as raised:
        acquisition.sinogram(1)
    assert str(raised.value) + "\n" == result.stderr


def test_bad_arguments_are_refused(scan):
    acquisition = quelmo.Acquisition(scan)
    good = acquisition.sinogram(0)
    reconstruct_cases = [
        (TypeError, dict(sinogram=good.astype(np.int32))),
        (TypeError, dict(sinogram=good.astype(">f4"))),
        (TypeError, dict(sinogram=good.tolist())),
        (TypeError, dict(sinogram=None)),
        (ValueError, dict(sinogram=good[0])),
        (ValueError, dict(sinogram=good[None])),
        (ValueError, dict(sinogram=good[:1])),
        (ValueError, dict(sinogram=good[:, :1])),
        (ValueError, dict(sinogram=np.zeros((0, 64), np.float32))),
        (ValueError, dict(rc=0.0)),
        (ValueError, dict(rc=63.0)),
        (ValueError, dict(rc=float("nan"))),
        (ValueError, dict(dr=0.0)),
        (ValueError, dict(dr=float("inf"))),
        (ValueError, dict(ra0=float("inf"))),
        (ValueError, dict(threads=0)),
        (ValueError, dict(threads=91)),
        (TypeError, dict(threads=2.5)),
        (ValueError, dict(cores=0)),
        (ValueError, dict(cores=1025)),
        (TypeError, dict(cores="2")),
        (ValueError, dict(turn="Full")),
        (ValueError, dict(rings="sort:4")),
        (ValueError, dict(rings="median")),
    ]
    for error, change in reconstruct_cases:
        kwargs = dict(sinogram=good, rc=30.0)
        kwargs.update(change)
        with pytest.raises(error):
            quelmo.reconstruct(**kwargs)
    scan_cases = [
        (31.0, 30.0, 0.5),    # rc1 > rc2
        (0.0, 30.0, 0.5),     # outside the row
        (29.0, 31.0, 0.0),    # no step
        (1.0, 62.0, 1e-4),    # too many candidates
        (float("nan"), 31.0, 0.5),
    ]
    for rc1, rc2, step in scan_cases:
        with pytest.raises(ValueError):
            quelmo.centre_scan(good, rc1, rc2, step)
    with pytest.raises(ValueError):
        quelmo.find_centre(good, turn="quarter")
    with pytest.raises(ValueError):
        quelmo.find_centre(good, threads=0)
    for row, dz in [(-1, 0.0), (6, 0.0), (8, 1.5), (0, 6.0), (0, float("nan"))]:
        with pytest.raises(ValueError):
            acquisition.sinogram(row, dz=dz)
    # Odd but valid data: the engine's answer, not a crash.
    odd = good.copy()
    odd[3, 5], odd[4, 6], odd[5, 7] = np.nan, np.inf, 1e38
    assert quelmo.reconstruct(odd, 30.0).shape == (64, 64)


def test_example_without_hdf5():
    """The README's example with a sinogram made in numpy instead of read from HDF5."""
    views, width, centre = 180, 96, 46.25
    angles = np.arange(views) * np.pi / views
    channels = np.arange(width) - centre
    # A disc of radius 12 around (8, -5), as line integrals: -ln of the transmission.
    offset = 8 * np.cos(angles) - 5 * np.sin(angles)
    d = channels[None, :] - offset[:, None]
    transmission = np.exp(-0.02 * 2 * np.sqrt(np.clip(144 - d * d, 0, None)))
    sinogram = (-np.log(transmission)).astype(np.float32)

    found = quelmo.find_centre(sinogram)
    assert abs(found - centre) < 0.1
    image = quelmo.reconstruct(sinogram, found)
    # Back projection keeps the sum of the slice: the disc's area times 0.02.
    assert image.shape == (width, width) and image.dtype == np.float32
    assert abs(image.sum() - np.pi * 144 * 0.02) < 0.3


def test_stated_angles_are_the_programs(tmp_path):
    scan = make_acquisition(tmp_path / "acq", "--width", 24, "--height", 1, "--views", 30, "--rc", 11.5)
    angles = tmp_path / "angles.txt"
    angles.write_text("\n".join(str(10 + 6 * j) for j in range(30)) + "\n")
    out = tmp_path / "out"
    out.mkdir()
    run([program("quelmo"), scan, "1", "11.5", "0", str(out)], env={"QUELMO_ANGLES": str(angles)})
    acquisition = quelmo.Acquisition(scan, angles=str(angles))
    assert acquisition.views == 30 and acquisition.first_angle == 10
    mine = quelmo.reconstruct(acquisition.sinogram(0), 11.5, ra0=acquisition.first_angle)
    assert mine.tobytes() == read_slice_file(out / "0.tif").tobytes()
    assert quelmo.Acquisition(scan).first_angle is None
    # 31 angles over 0 .. 180 hold the closing view; 30 views with them are refused.
    angles.write_text(" ".join(str(6 * j) for j in range(31)))
    with pytest.raises(quelmo.Error, match="31 angles for 30 views"):
        quelmo.Acquisition(scan, angles=str(angles))
