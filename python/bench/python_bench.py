#!/usr/bin/env python3
"""swivlet.rotate against Pillow and OpenCV on the same NumPy arrays at 30
degrees, in one process, and the module's overhead over the C++ call.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/python_bench.py

Each figure is the median of repeated calls (at least 5, for about half a
second); the ratios are the peer's time over swivlet's. Pillow's time
includes its conversions from and to NumPy; OpenCV turns into the expanded
box (its matrix shifted to the box's centre), nearest neighbour, with its
default threads and with one.
"""

import argparse
import math
import os
import statistics
import sys
import time
import timeit

import numpy as np

import swivlet

ANGLE = 30.0
SIZES = [(301, 301), (1600, 1200), (4000, 3000)]


def median_seconds(call, budget=0.5, least=5):
    call()  # warm up: first-touch of pools and caches
    times = []
    start = time.perf_counter()
    while len(times) < least or time.perf_counter() - start < budget:
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
        if len(times) >= 2000:
            break
    return statistics.median(times)


def pillow_call(array):
    from PIL import Image

    mode = {3: "RGB", 4: "RGBA"}[array.shape[2]]

    def call():
        return np.asarray(Image.fromarray(array, mode).rotate(ANGLE, resample=Image.NEAREST, expand=True))

    return call


def opencv_call(array):
    import cv2

    h, w = array.shape[:2]
    m = cv2.getRotationMatrix2D((w / 2, h / 2), ANGLE, 1.0)
    c, s = abs(m[0, 0]), abs(m[0, 1])
    nw, nh = int(math.ceil(w * c + h * s)), int(math.ceil(w * s + h * c))
    m[0, 2] += nw / 2 - w / 2
    m[1, 2] += nh / 2 - h / 2

    def call():
        return cv2.warpAffine(array, m, (nw, nh), flags=cv2.INTER_NEAREST, borderValue=(255, 255, 255, 255))

    return call


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--channels", type=int, nargs="+", default=[4, 3], choices=[3, 4])
    args = parser.parse_args()
    import cv2
    import PIL

    default_threads = cv2.getNumThreads()
    print(f"NumPy {np.__version__}, Pillow {PIL.__version__}, OpenCV {cv2.__version__} "
          f"({default_threads} threads by default), {len(os.sched_getaffinity(0))} CPUs, "
          f"swivlet threads: library default")
    print()
    header = ("picture", "swivlet ms", "Pillow ms", "cv2 ms", "cv2 1-thread ms", "Pillow/sw", "cv2/sw",
              "cv2 1-thread/sw")
    rows = []
    rng = np.random.default_rng(30)
    for channels in args.channels:
        for w, h in SIZES:
            array = rng.integers(0, 256, size=(h, w, channels), dtype=np.uint8)
            ours = median_seconds(lambda: swivlet.rotate(array, ANGLE))
            pil = median_seconds(pillow_call(array))
            cv2.setNumThreads(default_threads)
            cv = median_seconds(opencv_call(array))
            cv2.setNumThreads(1)
            cv1 = median_seconds(opencv_call(array))
            cv2.setNumThreads(default_threads)
            rows.append((f"{w} x {h} x {channels}", f"{ours * 1e3:.3f}", f"{pil * 1e3:.3f}", f"{cv * 1e3:.3f}",
                         f"{cv1 * 1e3:.3f}", f"{pil / ours:.1f}x", f"{cv / ours:.1f}x", f"{cv1 / ours:.1f}x"))
    widths = [max(len(str(r[i])) for r in [header, *rows]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(v).rjust(widths[i]) for i, v in enumerate(r)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (wd + 1) + ":" for wd in widths) + "|")
    for r in rows:
        print(line(r))

    small = np.random.default_rng(32).integers(0, 256, size=(32, 32, 4), dtype=np.uint8)
    calls = 20000
    python_ns = min(timeit.repeat(lambda: swivlet.rotate(small, ANGLE), number=calls, repeat=7)) / calls * 1e9
    native_ns = swivlet._swivlet._native_nanoseconds(small, ANGLE, calls)
    print()
    print(f"32 x 32 x 4: swivlet.rotate {python_ns / 1e3:.2f} us a call, the C++ call (CreateRotatedPixels) "
          f"{native_ns / 1e3:.2f} us: overhead {(python_ns - native_ns) / 1e3:.2f} us a call")


if __name__ == "__main__":
    sys.exit(main())
