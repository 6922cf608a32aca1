"""swivlet.rotate and rotated_size: the engine's pixels for every layout
NumPy can hand over, and a Python exception for everything else."""

import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import swivlet
from conftest import data, noise, run_tool


# The engine's own result, through the command-line tool, for the picture
# that swivlet.load reads: the two must be pixel for pixel the same.
@pytest.mark.parametrize(
    "picture, angle, fill",
    [
        (("bmp", "info-24bpp.bmp"), 30, "#102030"),
        (("bmp", "core-8bpp.bmp"), -45.5, "white"),
        (("png", "rgb-8.png"), 90, "black"),
        (("png", "palette-8.png"), 180, "#ff8000"),
        (("jpeg", "rgb.jpg"), 270, "navy"),
        (("jpeg", "gray.jpg"), 1e6 + 0.25, "#00ff00"),
        (("bmp", "info-24bpp-topdown.bmp"), 0, "white"),
        (("png", "rgb-8-interlaced.png"), 359.99, "#123456"),
    ],
)
def test_matches_the_engine(tmp_path, picture, angle, fill):
    out = tmp_path / "out.png"
    result = run_tool(data(*picture), "-o", str(out), "--angle", repr(float(angle)), "--fill", fill)
    assert result.returncode == 0, result.stderr
    rgb = swivlet._swivlet._parse_fill(fill)
    fill_rgb = (rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF)
    image = swivlet.load(data(*picture))
    turned = swivlet.rotate(image, angle, fill_rgb)
    np.testing.assert_array_equal(turned, swivlet.load(str(out)))


# Grey, three and four channels move the same whole pixels as the engine's
# 32-bit path (which a C-contiguous 4-channel array takes in place).
@pytest.mark.parametrize("width, height, angle", [(1, 1, 30), (2, 3, 90), (17, 5, 45), (64, 33, -12.5), (300, 201, 200)])
def test_channel_counts_agree(width, height, angle):
    rgba = noise((height, width, 4), seed=width)
    reference = swivlet.rotate(rgba, angle, (1, 2, 3, 4))
    assert reference.shape[:2] == swivlet.rotated_size(width, height, angle)[::-1]
    np.testing.assert_array_equal(swivlet.rotate(rgba[..., :3].copy(), angle, (1, 2, 3)), reference[..., :3])
    np.testing.assert_array_equal(swivlet.rotate(rgba[..., 2].copy(), angle, 3), reference[..., 2])
    np.testing.assert_array_equal(swivlet.rotate(rgba[..., 1:2].copy(), angle, 2), reference[..., 1:2])


def _unaligned(shape):
    raw = np.zeros(int(np.prod(shape)) + 1, np.uint8)[1:].reshape(shape)
    raw[...] = noise(shape, seed=7)
    return raw


# Every layout gives what its C-contiguous copy gives.
LAYOUTS = {
    "rows sliced": lambda: noise((40, 50, 4))[5:35:2],
    "columns sliced": lambda: noise((40, 50, 4))[:, 3:45:3],
    "flipped both ways": lambda: noise((40, 50, 4))[::-1, ::-1],
    "flipped rows (negative stride)": lambda: noise((40, 50, 3))[::-1],
    "Fortran order": lambda: np.asfortranarray(noise((40, 50, 4))),
    "Fortran order grey": lambda: np.asfortranarray(noise((40, 50))),
    "BGR view of RGB": lambda: noise((40, 50, 3))[..., ::-1],
    "RGB view of RGBA": lambda: noise((40, 50, 4))[..., :3],
    "transposed": lambda: noise((50, 40, 4)).transpose(1, 0, 2),
    "unaligned": lambda: _unaligned((20, 30, 4)),
    "broadcast rows (stride 0)": lambda: np.broadcast_to(noise((1, 50, 4)), (40, 50, 4)),
    "overlapping rows": lambda: as_strided(noise((100, 4)).ravel(), shape=(40, 50, 4), strides=(4, 4, 1)),
    "grey every other column": lambda: noise((40, 100))[:, ::2],
    "RGB rows sliced": lambda: noise((40, 50, 3))[5:35:2],
    "RGB columns cropped": lambda: noise((40, 50, 3))[:, 3:45],
    "RGB unaligned": lambda: _unaligned((20, 30, 3)),
    "RGB overlapping rows": lambda: as_strided(noise((100, 3)).ravel(), shape=(40, 50, 3), strides=(3, 3, 1)),
    "grey flipped rows": lambda: noise((40, 50))[::-1],
    "grey columns cropped": lambda: noise((40, 50))[:, 1:48],
    "grey unaligned": lambda: _unaligned((20, 31)),
    "one channel of three": lambda: noise((40, 50, 3))[..., 1:2],
}

# The layouts whose pixels the kernel reads where they lie: turning them
# takes no memory beyond the result.
IN_PLACE = ["rows sliced", "flipped rows (negative stride)", "RGB rows sliced", "RGB columns cropped",
            "RGB unaligned", "grey flipped rows", "grey columns cropped", "grey unaligned"]


@pytest.mark.parametrize("name", LAYOUTS)
def test_any_layout(name):
    image = LAYOUTS[name]()
    expected = swivlet.rotate(np.ascontiguousarray(image), 33.3, 9)
    got = swivlet.rotate(image, 33.3, 9)
    np.testing.assert_array_equal(got, expected)
    # A new C-contiguous array of its own, never a view of the input.
    assert got.flags.c_contiguous and got.flags.writeable
    assert not np.shares_memory(got, image) and not np.shares_memory(got, expected)


@pytest.mark.parametrize("name", IN_PLACE)
def test_readable_layouts_are_read_in_place(budget, name):
    image = LAYOUTS[name]()
    w, h = swivlet.rotated_size(image.shape[1], image.shape[0], 33.3)
    channels = image.shape[2] if image.ndim == 3 else 1
    swivlet.set_memory_budget(w * h * channels)
    np.testing.assert_array_equal(swivlet.rotate(image, 33.3, 9), swivlet.rotate(np.ascontiguousarray(image), 33.3, 9))
    with pytest.raises(MemoryError, match="budget"):
        swivlet.rotate(np.ascontiguousarray(image)[:, ::-1], 33.3, 9)


def test_read_only_input_is_never_written():
    image = noise((30, 20, 4))
    image.flags.writeable = False
    before = image.copy()
    swivlet.rotate(image, 45)
    np.testing.assert_array_equal(image, before)


@pytest.mark.parametrize(
    "channels, fill, corner",
    [
        (1, None, [255]),
        (1, 7, [7]),
        (1, (7,), [7]),
        (3, np.uint8(9), [9, 9, 9]),
        (3, (1, 2, 3), [1, 2, 3]),
        (3, [np.int64(250), 0, 1], [250, 0, 1]),
        (4, None, [255, 255, 255, 255]),
        (4, (10, 20, 30, 40), [10, 20, 30, 40]),
    ],
)
def test_fill(channels, fill, corner):
    shape = (10, 10) if channels == 1 else (10, 10, channels)
    image = np.zeros(shape, np.uint8)
    turned = swivlet.rotate(image, 45) if fill is None else swivlet.rotate(image, 45, fill)
    assert np.asarray(turned[0, 0]).ravel().tolist() == corner
    assert np.asarray(turned[turned.shape[0] // 2, turned.shape[1] // 2]).ravel().tolist() == [0] * channels


@pytest.mark.parametrize("threads", [1, 2, 3, 16, None])
@pytest.mark.parametrize("channels", [1, 3, 4])
def test_thread_counts_give_the_same_pixels(threads, channels):
    image = noise((700, 900, channels), seed=3)
    np.testing.assert_array_equal(swivlet.rotate(image, 21, threads=threads), swivlet.rotate(image, 21, threads=1))


def test_other_python_threads_run_while_pixels_turn():
    # A thread that ticks every 0.2 ms gets a tick or two into a call that
    # holds the interpreter's lock, and dozens into one that releases it.
    image = noise((3000, 3000, 3), seed=4)
    ticks = []
    stop = threading.Event()
    counter = threading.Thread(target=lambda: [ticks.append(1) or stop.wait(0.0002) for _ in iter(stop.is_set, True)])
    old = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    try:
        counter.start()
        while not ticks:
            time.sleep(0.001)
        start = len(ticks)
        swivlet.rotate(image, 10, threads=1)
        during = len(ticks) - start
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(old)
    assert during >= 10


def test_python_threads_turn_at_once():
    from concurrent.futures import ThreadPoolExecutor

    jobs = [(noise((300 + 37 * i, 500 - 29 * i, (1, 3, 4)[i % 3]), seed=i), 13.0 * i) for i in range(12)]
    expected = [swivlet.rotate(image, angle) for image, angle in jobs]
    with ThreadPoolExecutor(6) as pool:
        got = list(pool.map(lambda job: swivlet.rotate(job[0], job[1], threads=2), jobs * 3))
    for i, turned in enumerate(got):
        np.testing.assert_array_equal(turned, expected[i % len(jobs)])


@pytest.mark.parametrize(
    "width, height, angle, size",
    [(100, 50, 0, (100, 50)), (100, 50, 90, (50, 100)), (100, 50, 180, (100, 50)), (1, 1, 45, (1, 1)), (0, 0, 30, (0, 0))],
)
def test_rotated_size(width, height, angle, size):
    assert swivlet.rotated_size(width, height, angle) == size


def test_rotated_size_is_the_result_box():
    for angle in (0, 1, 30, 45, 89.9, 90, 135, 200, -30):
        w, h = swivlet.rotated_size(37, 21, angle)
        assert swivlet.rotate(noise((21, 37)), angle).shape == (h, w)


def _huge():
    return as_strided(np.zeros(4, np.uint8), shape=(20000, 20000, 4), strides=(0, 0, 1))


# Bad input: the exception, and words its message must hold.
BAD = [
    ("a list", lambda: swivlet.rotate([[1, 2], [3, 4]], 30), TypeError, "numpy.ndarray"),
    ("float dtype", lambda: swivlet.rotate(np.zeros((4, 4)), 30), TypeError, "float64"),
    ("int16 dtype", lambda: swivlet.rotate(np.zeros((4, 4, 3), np.int16), 30), TypeError, "uint8"),
    ("one dimension", lambda: swivlet.rotate(np.zeros(16, np.uint8), 30), ValueError, "(16,)"),
    ("four dimensions", lambda: swivlet.rotate(np.zeros((2, 2, 2, 3), np.uint8), 30), ValueError, "H x W"),
    ("two channels", lambda: swivlet.rotate(np.zeros((4, 4, 2), np.uint8), 30), ValueError, "not 2"),
    ("five channels", lambda: swivlet.rotate(np.zeros((4, 4, 5), np.uint8), 30), ValueError, "1, 3 or 4"),
    ("no rows", lambda: swivlet.rotate(np.zeros((0, 4, 3), np.uint8), 30), ValueError, "empty"),
    ("no columns", lambda: swivlet.rotate(np.zeros((4, 0), np.uint8), 30), ValueError, "empty"),
    ("NaN angle", lambda: swivlet.rotate(noise((4, 4)), float("nan")), ValueError, "finite"),
    ("infinite angle", lambda: swivlet.rotate(noise((4, 4)), float("-inf")), ValueError, "finite"),
    ("angle a string", lambda: swivlet.rotate(noise((4, 4)), "30"), TypeError, "angle"),
    ("fill too large", lambda: swivlet.rotate(noise((4, 4)), 30, 256), ValueError, "0 to 255"),
    ("fill negative", lambda: swivlet.rotate(noise((4, 4, 3)), 30, (1, -1, 2)), ValueError, "-1"),
    ("fill of 3 for 4", lambda: swivlet.rotate(noise((4, 4, 4)), 30, (1, 2, 3)), ValueError, "4 of them"),
    ("fill a float", lambda: swivlet.rotate(noise((4, 4)), 30, 1.5), TypeError, "float"),
    ("fill a string", lambda: swivlet.rotate(noise((4, 4)), 30, "red"), TypeError, "str"),
    ("threads 0", lambda: swivlet.rotate(noise((4, 4)), 30, threads=0), ValueError, "1 or more"),
    ("threads negative", lambda: swivlet.rotate(noise((4, 4)), 30, threads=-2), ValueError, "-2"),
    ("threads a string", lambda: swivlet.rotate(noise((4, 4)), 30, threads="2"), TypeError, "str"),
    ("side past 32 bits", lambda: swivlet.rotate(as_strided(np.zeros(1, np.uint8), shape=(1, 2**31), strides=(0, 0)), 30), ValueError, "larger"),
    ("diagonal too long", lambda: swivlet.rotate(as_strided(np.zeros(1, np.uint8), shape=(1, 40000), strides=(0, 0)), 30), ValueError, "32768"),
    ("over the memory budget", lambda: swivlet.rotate(_huge(), 30), MemoryError, "budget"),
    ("size negative", lambda: swivlet.rotated_size(-1, 5, 30), ValueError, "negative"),
    ("size past 32 bits", lambda: swivlet.rotated_size(2**31, 5, 30), ValueError, "2**31"),
    ("size of a NaN angle", lambda: swivlet.rotated_size(5, 5, float("nan")), ValueError, "finite"),
    ("size too large to turn", lambda: swivlet.rotated_size(30000, 30000, 10), ValueError, "32768"),
    ("missing file", lambda: swivlet.load("/nonexistent/x.png"), FileNotFoundError, "/nonexistent/x.png"),
    ("a directory", lambda: swivlet.load(data("png")), IsADirectoryError, "png"),
    ("damaged file", lambda: swivlet.load(data("png", "..", "..", "..", "CMakeLists.txt")), ValueError, "CMakeLists.txt"),
    ("save no format", lambda: swivlet.save("/tmp/x.gif", noise((4, 4))), ValueError, ".png"),
    ("save bad quality", lambda: swivlet.save("/tmp/x.jpg", noise((4, 4)), quality=0), ValueError, "1 to 100"),
    ("save in a missing directory", lambda: swivlet.save("/nonexistent/x.png", noise((4, 4))), OSError, "/nonexistent"),
    ("save an empty array", lambda: swivlet.save("/tmp/x.png", np.zeros((0, 3), np.uint8)), ValueError, "empty"),
    ("rotate_file unknown colour", lambda: swivlet.rotate_file(data("png", "rgb-8.png"), "/tmp/x.png", 3, "nocolour"), ValueError, "nocolour"),
    ("rotate_file missing source", lambda: swivlet.rotate_file("/nonexistent/a.png", "/tmp/x.png", 3), FileNotFoundError, "/nonexistent/a.png"),
]


@pytest.mark.parametrize("name", [b[0] for b in BAD])
def test_bad_input(name):
    _, call, error, words = next(b for b in BAD if b[0] == name)
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


def test_memory_budget_covers_reading_and_turning(budget):
    swivlet.set_memory_budget(16)
    with pytest.raises(MemoryError, match="budget"):
        swivlet.rotate(noise((100, 100, 3)), 30)
    with pytest.raises(MemoryError, match="rgb-8.png"):
        swivlet.load(data("png", "rgb-8.png"))
    swivlet.set_memory_budget(10**9)
    assert swivlet.rotate(noise((100, 100, 3)), 30).shape[2] == 3


def test_out_of_memory_is_memory_error():
    # In a process whose address space is capped, a turn whose scratch
    # pixels do not fit raises MemoryError and the process goes on.
    program = """
import resource, numpy as np, swivlet
from numpy.lib.stride_tricks import as_strided
swivlet.set_memory_budget(2**40)
image = as_strided(np.zeros(3, np.uint8), shape=(16000, 16000, 3), strides=(0, 0, 1))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + (1900 << 20), hard))  # the result fits, its scratch not
try:
    swivlet.rotate(image, 30)
except MemoryError as e:
    print("MemoryError", e)
print(swivlet.rotate(np.zeros((8, 8, 3), np.uint8), 30).shape)
"""
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["MemoryError Out of memory", "(10, 10, 3)"]
