"""Shared fixtures: where the project's test pictures and the command-line
tool are, and a few pictures made in the test."""

import os
import subprocess
import sys

import numpy as np
import pytest

import swivlet

SOURCE_DIR = os.environ.get("SWIVLET_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(SOURCE_DIR, "tests", "data")
TOOL = os.environ.get("SWIVLET_ROTATE_TOOL", "swivlet-rotate")


def data(*parts):
    return os.path.join(DATA, *parts)


def run_tool(*args):
    # Under the sanitizers the tool carries its own runtime; the one
    # preloaded into the interpreter must not reach it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120, env=env)


def run_batch(*args, env=None):
    return subprocess.run(
        [sys.executable, "-m", "swivlet", "batch", *args],
        capture_output=True, text=True, timeout=300, env=env,
    )


def noise(shape, seed=1):
    return np.random.default_rng(seed).integers(0, 256, size=shape, dtype=np.uint8)


@pytest.fixture
def budget():
    """Restores the memory budget a test changes."""
    saved = swivlet.memory_budget()
    yield
    swivlet.set_memory_budget(saved)


# A small directory of mixed pictures, as the batch tests turn them: one
# of each kind the library reads, a corrupt one and a file that is none.
MIXED = [
    ("bmp", "info-24bpp.bmp"),
    ("bmp", "v5-32bpp-alpha.bmp"),
    ("png", "gray-2.png"),
    ("jpeg", "rgb.jpg"),
    ("metafile", "shapes.emf"),
    ("metafile", "placeable.wmf"),
]


@pytest.fixture
def mixed_dir(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    for kind, name in MIXED:
        (src / name).write_bytes(open(data(kind, name), "rb").read())
    with open(data("png", "gray-2.png"), "rb") as f:
        (src / "broken.png").write_bytes(f.read()[:60])
    (src / "notes.txt").write_text("not a picture\n")
    return src
