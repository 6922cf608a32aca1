"""Picture files in and out: load, save, rotate_file, and rotate_pil for
Pillow users."""

import numpy as np
import pytest
from PIL import Image

import swivlet
from conftest import data, noise, run_tool


@pytest.mark.parametrize(
    "picture, shape",
    [
        (("bmp", "info-24bpp.bmp"), None),
        (("png", "rgba-8.png"), None),
        (("jpeg", "gray.jpg"), None),
        (("metafile", "shapes.emf"), None),
        (("metafile", "placeable.wmf"), None),
    ],
)
def test_load_reads_every_kind_as_rgb(picture, shape):
    image = swivlet.load(data(*picture))
    assert image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 3
    assert image.flags.c_contiguous and image.size > 0


def test_load_matches_pillow_for_lossless_files():
    for name in ("rgb-8.png", "palette-8.png", "gray-8.png"):
        expected = np.asarray(Image.open(data("png", name)).convert("RGB"))
        np.testing.assert_array_equal(swivlet.load(data("png", name)), expected)


@pytest.mark.parametrize("ext", ["png", "bmp"])
@pytest.mark.parametrize("channels", [1, 3, 4])
def test_save_and_load_round_trip(tmp_path, ext, channels):
    image = noise((13, 17) if channels == 1 else (13, 17, channels), seed=channels)
    if channels == 4:
        image[..., 3] = 255
    path = str(tmp_path / f"x.{ext}")
    swivlet.save(path, image)
    back = swivlet.load(path)
    rgb = np.repeat(image[..., None], 3, axis=2) if channels == 1 else image[..., :3]
    np.testing.assert_array_equal(back, rgb)


def test_save_keeps_alpha_in_png(tmp_path):
    image = noise((9, 11, 4))
    swivlet.save(str(tmp_path / "a.png"), image)
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "a.png")), image)


def test_save_jpeg_quality(tmp_path):
    image = noise((64, 64, 3))
    swivlet.save(str(tmp_path / "lo.jpg"), image, quality=10)
    swivlet.save(str(tmp_path / "hi.jpeg"), image, quality=95)
    assert (tmp_path / "lo.jpg").stat().st_size < (tmp_path / "hi.jpeg").stat().st_size
    assert swivlet.load(str(tmp_path / "hi.jpeg")).shape == (64, 64, 3)


def test_failed_save_leaves_the_old_file(tmp_path):
    path = tmp_path / "keep.png"
    path.write_bytes(b"old")
    with pytest.raises(ValueError):
        swivlet.save(str(path), np.zeros((3, 3, 2), np.uint8))
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.png"]


@pytest.mark.parametrize(
    "picture, fill, tool_fill",
    [
        (("metafile", "shapes.emf"), "navy", "navy"),
        (("png", "rgba-8.png"), (16, 32, 48), "#102030"),
        (("jpeg", "rgb.jpg"), "#ff0000", "#ff0000"),
        (("bmp", "core-4bpp.bmp"), "clBtnFace", "clBtnFace"),
    ],
)
def test_rotate_file_writes_what_the_tool_writes(tmp_path, picture, fill, tool_fill):
    ours, theirs = tmp_path / "ours.png", tmp_path / "theirs.png"
    swivlet.rotate_file(data(*picture), str(ours), 37.5, fill)
    result = run_tool(data(*picture), "-o", str(theirs), "--angle", "37.5", "--fill", tool_fill)
    assert result.returncode == 0, result.stderr
    assert ours.read_bytes() == theirs.read_bytes()


@pytest.mark.parametrize("mode, fillcolor", [("L", None), ("RGB", None), ("RGB", "red"), ("RGBA", (1, 2, 3, 4)), ("L", 77)])
def test_rotate_pil(mode, fillcolor):
    img = Image.fromarray(noise((40, 30, 4)), "RGBA").convert(mode)
    turned = swivlet.rotate_pil(img, 25, fillcolor=fillcolor)
    assert turned.mode == mode
    fill = {None: 0, "red": (255, 0, 0)}.get(fillcolor, fillcolor) if not isinstance(fillcolor, tuple) else fillcolor
    np.testing.assert_array_equal(np.asarray(turned), swivlet.rotate(np.asarray(img), 25, fill))
    pillow = img.rotate(25, expand=True)
    assert abs(pillow.width - turned.width) <= 2 and abs(pillow.height - turned.height) <= 2


def test_rotate_pil_refuses_other_modes():
    with pytest.raises(ValueError, match="'P'"):
        swivlet.rotate_pil(Image.new("P", (4, 4)), 10)
    with pytest.raises(TypeError, match="PIL.Image"):
        swivlet.rotate_pil(np.zeros((4, 4), np.uint8), 10)
