"""cmake --install puts an importable package below the prefix, which the
README's one PYTHONPATH line makes usable from anywhere."""

import os
import subprocess
import sys

import pytest

BUILD_DIR = os.environ.get("SWIVLET_BUILD_DIR")
INSTALL_DIR = os.environ.get("SWIVLET_PYTHON_INSTALL_DIR", "lib/python3/dist-packages")


@pytest.mark.skipif(not BUILD_DIR, reason="needs the build tree (run through ctest)")
def test_an_installed_prefix_imports_and_works(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix), "--component", "python"], check=True,
                   capture_output=True, timeout=120)
    package = prefix / INSTALL_DIR / "swivlet"
    assert {"__init__.py", "__init__.pyi", "py.typed", "__main__.py", "_batch.py"} <= set(os.listdir(package))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / INSTALL_DIR)
    program = (
        "import swivlet, numpy\n"
        "print(swivlet.__file__)\n"
        "print(swivlet.rotate(numpy.zeros((3, 5, 3), numpy.uint8), 90).shape)\n"
    )
    run = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(package / "__init__.py"), "(5, 3, 3)"]
    usage = subprocess.run([sys.executable, "-m", "swivlet", "batch", "--help"], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=60)
    assert usage.returncode == 0 and "--scheduler" in usage.stdout
