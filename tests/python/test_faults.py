"""What a hostile caller meets: threads that cannot be started, Ctrl-C in long calls
and in the wait on a FIFO log, odd but valid arguments, objects never initialised."""
import os
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import quelmo
from conftest import make_acquisition, program, run


def run_python(code, timeout=300):
    """Runs code in a fresh interpreter with the module (some faults end the process)."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                            timeout=timeout, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_threads_that_cannot_be_started_are_an_error_not_a_crash():
    # Thread stacks past the address-space limit: the first workers start, a later one
    # cannot. The call raises the programs' message; the engine serves the next call.
    out = run_python("""
        import resource, numpy as np, quelmo
        s = np.random.default_rng(1).random((720, 256)).astype('f4')
        stack = np.repeat(s[:, None, :], 6, axis=1)
        expected = quelmo.reconstruct(s, 127.5, threads=3).tobytes()
        vm = int([l for l in open('/proc/self/status') if l.startswith('VmSize')][0].split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + (300 << 20), resource.RLIM_INFINITY))
        for call in (lambda: quelmo.reconstruct(s, 127.5, threads=128, cores=128),
                     lambda: quelmo.reconstruct(stack, 127.5, threads=128, cores=128),
                     lambda: quelmo.find_centre(s, threads=128, cores=128)):
            try:
                call()
                print("no failure")
            except quelmo.Error as e:
                print(e)
        assert quelmo.reconstruct(s, 127.5, threads=3).tobytes() == expected
        """)
    lines = out.splitlines()
    assert len(lines) == 3
    assert lines[0] == lines[2] == "can not create CBP_thread."
    assert lines[1] in ("can not create CBP_thread.", "multi-threading initialization error.")


INTERRUPT = """
    import os, signal, threading, time, numpy as np, quelmo
    def interrupted(call, after):
        # The call again and again until SIGINT, sent after `after` seconds, stops one:
        # however fast or loaded the machine, the signal lands. How soon a call stops
        # is a figure of bench/python_interrupt_bench.py, not a test's.
        threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            while True:
                call()
        except KeyboardInterrupt:
            return
"""


def test_ctrl_c_stops_long_calls_and_leaves_the_engine_usable():
    run_python(INTERRUPT + """
    rng = np.random.default_rng(2)
    s = rng.random((1200, 1024)).astype('f4')
    stack = np.repeat(s[:, None, :], 8, axis=1)
    small = s[:90, :64].copy()
    first = quelmo.reconstruct(small, 30.5).tobytes()
    for call in (lambda: quelmo.find_centre(s), lambda: quelmo.centre_scan(s, 500, 520, 0.5),
                 lambda: quelmo.reconstruct(stack, 511.5)):
        interrupted(call, 0.3)
    assert quelmo.reconstruct(small, 30.5).tobytes() == first
    assert quelmo.find_centre(small) > 0
    """)


def test_ctrl_c_stops_the_reading_of_views(tmp_path):
    scan = make_acquisition(tmp_path / "acq", "--width", 256, "--height", 64, "--views", 1200, "--rc", 127.5)
    run_python(INTERRUPT + f"""
    acquisition = quelmo.Acquisition({scan!r})
    first = acquisition.sinograms(0, 63)
    interrupted(lambda: acquisition.sinograms(0, 63), 0.2)
    assert acquisition.sinograms(0, 63).tobytes() == first.tobytes()
    """)


def test_ctrl_c_in_the_wait_for_a_fifo_log_is_a_keyboard_interrupt(tmp_path):
    scan = make_acquisition(tmp_path / "acq", "--width", 16, "--height", 2, "--views", 8)
    fifo = tmp_path / "log.fifo"
    os.mkfifo(fifo)
    out = run_python(INTERRUPT + f"""
    scan, fifo = {scan!r}, {str(fifo)!r}
    interrupted(lambda: quelmo.Acquisition(scan, rhp_o=fifo), 0.3)       # no writer yet
    log = open(os.path.join(scan, "output.log")).read()

    def write(pause):
        with open(fifo, "w") as f:
            f.write(log[:10])
            f.flush()
            time.sleep(pause)
            f.write(log[10:])
    # A writer that stops half-way: the wait for the rest is interrupted.
    writer = threading.Thread(target=write, args=(1.5,))
    writer.start()
    interrupted(lambda: quelmo.Acquisition(scan, rhp_o=fifo), 0.5)
    writer.join()
    # A writer that takes its time, and a signal whose handler does not raise: the
    # wait goes on and the log is read whole.
    signal.signal(signal.SIGINT, lambda *a: None)
    writer = threading.Thread(target=write, args=(0.6,))
    writer.start()
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    print(quelmo.Acquisition(scan, rhp_o=fifo).views)
    writer.join()
    """)
    assert out.split() == ["8"]


def test_arrays_from_a_process_pool_and_other_dtypes(scan):
    sinogram = quelmo.Acquisition(scan).sinogram(1)
    expected = quelmo.reconstruct(sinogram, 30.75).tobytes()
    unpickled = pickle.loads(pickle.dumps(sinogram))
    assert unpickled.dtype is not np.dtype(np.float32)
    with_metadata = sinogram.view(np.dtype(np.float32, metadata={"unit": "1/px"}))
    as_double = sinogram.astype(np.float64)
    for same in (unpickled, with_metadata, as_double, as_double[:, ::-1][:, ::-1]):
        assert quelmo.reconstruct(same, 30.75).tobytes() == expected
    # float64 is rounded once: the float32 the value rounds to.
    assert (quelmo.reconstruct(sinogram.astype(np.float64) + 1e-9, 30.75).tobytes() ==
            quelmo.reconstruct((sinogram.astype(np.float64) + 1e-9).astype(np.float32), 30.75).tobytes())
    assert quelmo.find_centre(unpickled) == quelmo.find_centre(sinogram)
    for refused in (sinogram.astype(">f4"), sinogram.astype(np.float16), sinogram.astype(np.int32),
                    sinogram.astype(np.complex64)):
        with pytest.raises(TypeError):
            quelmo.reconstruct(refused, 30.75)


def test_whole_numbers_and_paths_as_python_has_them(scan, tmp_path):
    acquisition = quelmo.Acquisition(scan)
    sinogram = acquisition.sinogram(np.int64(2))
    expected = quelmo.reconstruct(sinogram, 30.75, threads=3, cores=1).tobytes()
    for threads, cores in [(np.int32(3), np.int64(1)), (3, np.uint8(1)), (np.int16(3), 1)]:
        assert quelmo.reconstruct(sinogram, 30.75, threads=threads, cores=cores).tobytes() == expected
    refused = [
        (ValueError, dict(cores=2**63)), (ValueError, dict(cores=-2**63 - 1)), (ValueError, dict(threads=2**64)),
        (ValueError, dict(threads=np.int64(-1))), (TypeError, dict(cores=True)), (TypeError, dict(threads=3.0)),
        (TypeError, dict(threads=np.float64(3))),
    ]
    for error, kwargs in refused:
        with pytest.raises(error):
            quelmo.reconstruct(sinogram, 30.75, **kwargs)
    with pytest.raises(ValueError):
        acquisition.sinogram(2**63)
    with pytest.raises(ValueError):
        quelmo.find_centre(sinogram, cores=2**100)

    # A folder whose name is not UTF-8, as bytes or as the str os.fsdecode gives.
    odd = os.path.join(os.fsencode(tmp_path), b"scan\xff")
    make_acquisition(os.fsdecode(odd), "--width", 16, "--height", 2, "--views", 8)
    assert quelmo.Acquisition(odd).views == quelmo.Acquisition(os.fsdecode(odd)).views == 8
    with pytest.raises(quelmo.Error) as raised:
        quelmo.Acquisition(odd + b"missing")
    assert os.fsencode(str(raised.value)) == odd + b"missing : directory not open."
    for name in ("rhp_o", "rhp_d", "rhp_q"):
        with pytest.raises(ValueError):
            quelmo.Acquisition(scan, **{name: "dark\0.img"})
    with pytest.raises(TypeError):
        quelmo.Acquisition(scan, rhp_d=3)


def test_an_acquisition_never_initialised_is_refused(scan):
    bare = quelmo.Acquisition.__new__(quelmo.Acquisition)
    for use in (lambda: bare.width, lambda: bare.views, lambda: bare.sinogram(0), lambda: bare.sinograms(0, 1)):
        with pytest.raises(TypeError):
            use()
    del bare
    assert quelmo.Acquisition(scan).width == 64


def test_centre_scan_pages_are_bounded(scan):
    sinogram = np.zeros((90, 2048), np.float32)
    with pytest.raises(ValueError, match="4 GiB"):
        quelmo.centre_scan(sinogram, 900, 1100, 0.2)
    small = quelmo.Acquisition(scan).sinogram(3)
    centres, scores, slices = quelmo.centre_scan(small, 29.5, 31.75, 0.25)
    bare = quelmo.centre_scan(small, 29.5, 31.75, 0.25, slices=False)
    assert bare[2].shape == (0, 0, 0)
    assert bare[0].tolist() == centres.tolist() and bare[1].tolist() == scores.tolist()


def test_unsure_centre_is_a_warning_with_the_programs_line(tmp_path):
    # Noise alone: the scores have no clear minimum, and quelmo_centre says so.
    scan = make_acquisition(tmp_path / "acq", "--width", 96, "--height", 3, "--views", 120, "--rc", 50.3,
                            "--phantom", "none", "--noise-seed", 5, "--noise-sigma", 40)
    result = run([program("quelmo_centre"), scan, "1", str(tmp_path)])
    assert "unsure of the centre" in result.stderr
    rows = quelmo.Acquisition(scan).sinograms(0, 2)  # the rows of the program's estimates
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        centre = quelmo.find_centre(rows)
    assert [w.category for w in caught] == [quelmo.UnsureCentre]
    assert str(caught[0].message) + "\n" == result.stderr
    assert issubclass(quelmo.UnsureCentre, UserWarning)
    assert float(result.stdout.split()[-1]) == centre
