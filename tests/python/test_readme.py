"""The README's Python examples, run as they are written (and type-checked with
mypy --strict against the module's stubs where Debian's mypy is installed)."""
import importlib.util
import os
import re
import subprocess
import sys

import pytest

from conftest import make_acquisition

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def python_examples():
    text = open(README, encoding="utf-8").read()
    section = text[text.index("## Python: `import quelmo`"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


@pytest.fixture(scope="module")
def examples(tmp_path_factory):
    folder = tmp_path_factory.mktemp("readme")
    make_acquisition(folder / "scan", "--width", 64, "--height", 4, "--views", 90, "--rc", 31.25)
    found = python_examples()
    assert len(found) == 2
    paths = []
    for i, code in enumerate(found):
        path = folder / f"example_{i}.py"
        path.write_text(code)
        paths.append(path)
    return folder, paths


def test_the_examples_run(examples):
    folder, paths = examples
    import quelmo
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(quelmo.__file__)))
    for path in paths:
        result = subprocess.run([sys.executable, str(path)], cwd=folder, capture_output=True, text=True, env=env)
        assert result.returncode == 0, (path.read_text(), result.stderr)


def test_the_examples_pass_mypy_strict(examples):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    folder, paths = examples
    import quelmo
    stubs = os.path.dirname(os.path.abspath(quelmo.__file__))
    assert os.path.exists(os.path.join(stubs, "quelmo.pyi"))
    env = dict(os.environ, MYPYPATH=stubs)
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
                             str(folder / ".mypy_cache"), *map(str, paths)], cwd=folder, capture_output=True,
                            text=True, env=env)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_stubs_match_the_module(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    import quelmo
    stubs = os.path.dirname(os.path.abspath(quelmo.__file__))
    # pybind11's classes have a metaclass of their own, which stubs do not spell.
    allow = tmp_path / "allow.txt"
    allow.write_text("quelmo.Acquisition\n")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "quelmo", "--allowlist", str(allow),
                             "--mypy-config-file", str(config)], capture_output=True, text=True,
                            env=dict(os.environ, MYPYPATH=stubs, PYTHONPATH=stubs), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
