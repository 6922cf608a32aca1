"""python3 -m swivlet batch on this machine: the same outputs, reports and
exit status as swivlet-rotate --out-dir."""

import os
import pty
import subprocess
import sys

import pytest

from conftest import run_batch, run_tool


def _outputs(directory):
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir())}


def _reports(stderr, prefix):
    return sorted(line[len(prefix):] for line in stderr.splitlines() if line.startswith(prefix))


@pytest.mark.parametrize(
    "options",
    [
        ["--angle", "30", "--fill", "navy"],
        ["-a", "-112.25", "--fill", "#80ff00", "--format", "jpg", "--quality", "40"],
        ["--angle=90", "--format", "BMP", "-j", "2"],
        ["--angle", "+33.3", "--fill", "red"],
        ["--angle", "7", "--fill", "clBtnFace", "--format", "png", "--quiet"],
    ],
)
def test_same_outputs_as_the_tool(tmp_path, mixed_dir, options):
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    mine = run_batch(str(mixed_dir), "--out-dir", str(ours), *options)
    tool = run_tool(str(mixed_dir), "--out-dir", str(theirs), *options)
    assert (mine.returncode, tool.returncode) == (1, 1), mine.stderr + tool.stderr
    assert _outputs(ours) == _outputs(theirs)
    assert len(_outputs(ours)) == 6
    assert _reports(mine.stderr, "swivlet: ") == _reports(tool.stderr, "swivlet-rotate: ")
    assert any(r.startswith(str(mixed_dir / "broken.png") + ": ") for r in _reports(mine.stderr, "swivlet: "))


def test_all_good_is_status_0_and_leaves_no_temporary_file(tmp_path, mixed_dir):
    (mixed_dir / "broken.png").unlink()
    out = tmp_path / "out"
    result = run_batch(str(mixed_dir), "--out-dir", str(out), "--angle", "10")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == ["gray-2.png", "info-24bpp.bmp", "placeable.png", "rgb.jpg", "shapes.png",
                                       "v5-32bpp-alpha.bmp"]


@pytest.mark.parametrize(
    "setup, options, status, report",
    [
        ("existing", [], 1, "exists; --force replaces it"),
        ("existing", ["--force"], 0, None),
        ("input is output", ["--force", "--format", "png"], 1, "is an input; it is kept"),
        ("same stem", ["--format", "png"], 1, "is also made from"),
        ("named twice", [], 1, "is also made from"),
    ],
)
def test_outputs_it_must_not_write(tmp_path, setup, options, status, report):
    src = tmp_path / "src"
    src.mkdir()
    picture = open(os.path.join(os.environ["SWIVLET_SOURCE_DIR"], "tests", "data", "png", "rgb-8.png"), "rb").read()
    (src / "a.png").write_bytes(picture)
    out = src if setup == "input is output" else tmp_path / "out"
    if setup == "existing":
        out.mkdir()
        (out / "a.png").write_bytes(b"kept")
    if setup == "same stem":
        (src / "a.pic.png").write_bytes(picture)
        (src / "a.png").rename(src / "a.bmp.png")
        (src / "a.pic.png").rename(src / "a.png")
        (src / "a.bmp.png").rename(src / "a.PNG")
    sources = [str(src / "a.png")] * 2 if setup == "named twice" else [str(src)]
    result = run_batch(*sources, "--out-dir", str(out), "--angle", "5", *options)
    assert result.returncode == status, result.stderr
    if report:
        assert report in result.stderr
    if setup == "existing":
        assert ((out / "a.png").read_bytes() == b"kept") == (status == 1)
    if setup == "input is output":
        assert (src / "a.png").read_bytes() == picture
    assert not [n for n in os.listdir(out) if n.endswith(".tmp")]


@pytest.mark.parametrize(
    "args, words",
    [
        (["--out-dir", "o", "--angle", "nan", "x.png"], "finite number"),
        (["--out-dir", "o", "--angle", "1e99999", "x.png"], "finite number"),
        (["--out-dir", "o", "--angle", "0x10", "x.png"], "finite number"),
        (["--out-dir", "o", "--fill", "transparent", "x.png"], "transparent"),
        (["--out-dir", "o", "--fill", "#12345", "x.png"], "#rrggbb"),
        (["--out-dir", "o", "--format", "gif", "x.png"], "png, jpg or bmp"),
        (["--out-dir", "o", "--quality", "0", "x.png"], "1 to 100"),
        (["--out-dir", "o", "--jobs", "0", "x.png"], "--jobs"),
        (["--out-dir", "o", "--jobs", "257", "x.png"], "1 to 256"),
        (["x.png"], "--out-dir"),
        (["--out-dir", "o"], "SRC"),
    ],
)
def test_usage_errors_are_status_2(tmp_path, args, words):
    result = subprocess.run([sys.executable, "-m", "swivlet", "batch", *args], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 2
    assert words in result.stderr
    assert not (tmp_path / "o").exists()


def test_progress_bar_on_a_terminal_only(tmp_path, mixed_dir):
    plain = run_batch(str(mixed_dir), "--out-dir", str(tmp_path / "plain"))
    assert "\r[" not in plain.stderr

    leader, follower = pty.openpty()
    process = subprocess.Popen([sys.executable, "-m", "swivlet", "batch", str(mixed_dir), "--out-dir",
                                str(tmp_path / "tty")], stderr=follower, stdout=subprocess.DEVNULL)
    os.close(follower)
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    assert process.wait(timeout=120) == 1
    os.close(leader)
    assert b"] 7/7 files, 1 failed" in seen
    assert b"broken.png: " in seen


def test_a_retried_cluster_task_takes_its_own_output(tmp_path):
    from swivlet import _batch

    source = os.path.join(os.environ["SWIVLET_SOURCE_DIR"], "tests", "data", "png", "rgb-8.png")
    output = str(tmp_path / "rgb-8.png")
    task = (source, output, "png", "12", 0xFFFFFF, None, False, "run1", set())
    assert _batch.turn_task(*task) is None
    written = open(output, "rb").read()
    assert _batch.turn_task(*task) is None  # the same task again, after its worker died
    assert open(output, "rb").read() == written
    open(output, "wb").write(b"someone else's")
    assert _batch.turn_task(*task) == f"{output} exists; --force replaces it"
    assert _batch.turn_task(*task[:6], True, *task[7:]) is None
    assert open(output, "rb").read() == written
    assert os.listdir(tmp_path) == ["rgb-8.png"]
