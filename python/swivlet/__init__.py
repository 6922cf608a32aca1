"""Pictures turned about their centre, exactly: NumPy arrays and picture
files in and out of the swivlet rotation engine.

    import swivlet
    swivlet.save("turned.png", swivlet.rotate(swivlet.load("photo.jpg"), 30))

Every result pixel is a whole source pixel (nearest-neighbour backward
mapping in 16.16 fixed point), so the same picture and angle give the same
pixels on every machine. The interpreter's lock is released while pixels
are turned, so Python threads turn pictures in parallel.

``python3 -m swivlet batch`` turns many files, on this machine's CPUs or on
a Dask cluster.
"""

from ._swivlet import (
    load,
    memory_budget,
    rotate,
    rotate_file,
    rotated_size,
    save,
    set_memory_budget,
)

__all__ = [
    "load",
    "memory_budget",
    "rotate",
    "rotate_file",
    "rotate_pil",
    "rotated_size",
    "save",
    "set_memory_budget",
]

_PIL_MODES = {"L": 1, "RGB": 3, "RGBA": 4}


def rotate_pil(img, angle, fillcolor=None):
    """Return ``img`` turned by ``angle`` degrees anticlockwise, as a new
    ``PIL.Image`` of the same mode (L, RGB or RGBA): the engine's exact
    pixels, in place of ``img.rotate(angle, expand=True, fillcolor=...)``.

    ``fillcolor`` is what Pillow takes (a number, a tuple of the mode's
    channels or a colour name); ``None`` fills with 0 in every channel, as
    Pillow does. The box is the engine's: it can be a pixel or two smaller
    than Pillow's own, since Pillow rounds the turned corners outward.
    """
    from PIL import Image, ImageColor
    import numpy

    if not isinstance(img, Image.Image):
        raise TypeError(f"img must be a PIL.Image.Image, not {type(img).__name__}")
    if img.mode not in _PIL_MODES:
        raise ValueError(f"img has mode {img.mode!r}; rotate_pil takes L, RGB or RGBA (convert it first)")
    if fillcolor is None:
        fill = 0
    elif isinstance(fillcolor, str):
        fill = ImageColor.getcolor(fillcolor, img.mode)
    else:
        fill = fillcolor
    turned = rotate(numpy.asarray(img), angle, fill)
    return Image.fromarray(turned, img.mode)
