"""python3 -m swivlet batch --scheduler on a Dask cluster of two worker
processes on the loopback address: the tool's outputs, and every output
once and complete when a worker dies in the middle of the batch."""

import os
import signal
import subprocess
import sys
import time

import pytest
from distributed import Client, LocalCluster

import swivlet
from conftest import noise, run_batch, run_tool


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    with LocalCluster(
        n_workers=2,
        processes=True,
        threads_per_worker=1,
        host="127.0.0.1",
        dashboard_address=None,
        local_directory=str(tmp_path_factory.mktemp("dask")),
    ) as c:
        with Client(c, timeout="60s") as client:
            client.wait_for_workers(2, timeout=60)
        yield c


def _outputs(directory):
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir())}


def test_a_directory_on_the_cluster(tmp_path, mixed_dir, cluster):
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    options = ["--angle", "33", "--fill", "#204060"]
    mine = run_batch(str(mixed_dir), "--out-dir", str(ours), "--scheduler", cluster.scheduler_address, *options)
    tool = run_tool(str(mixed_dir), "--out-dir", str(theirs), *options)
    assert (mine.returncode, tool.returncode) == (1, 1), mine.stderr
    assert _outputs(ours) == _outputs(theirs)
    assert len(_outputs(ours)) == 6
    assert f"swivlet: {mixed_dir / 'broken.png'}: " in mine.stderr
    assert f"swivlet: {mixed_dir / 'notes.txt'}: skipped" in mine.stderr


def test_an_existing_output_is_kept(tmp_path, mixed_dir, cluster):
    out = tmp_path / "out"
    out.mkdir()
    (out / "rgb.jpg").write_bytes(b"kept")
    result = run_batch(str(mixed_dir), "--out-dir", str(out), "--scheduler", cluster.scheduler_address)
    assert result.returncode == 1
    assert f"{mixed_dir / 'rgb.jpg'}: {out / 'rgb.jpg'} exists; --force replaces it" in result.stderr
    assert (out / "rgb.jpg").read_bytes() == b"kept"
    forced = run_batch(str(mixed_dir / "rgb.jpg"), "--out-dir", str(out), "--force", "--scheduler",
                       cluster.scheduler_address)
    assert forced.returncode == 0, forced.stderr
    assert (out / "rgb.jpg").read_bytes()[:2] == b"\xff\xd8"


def test_a_worker_killed_mid_batch(tmp_path, cluster):
    src, out, reference = tmp_path / "src", tmp_path / "out", tmp_path / "reference"
    src.mkdir()
    count = 24
    for i in range(count):
        swivlet.save(str(src / f"p{i:02}.png"), noise((700, 900, 3), seed=i))
    batch = subprocess.Popen(
        [sys.executable, "-m", "swivlet", "batch", str(src), "--out-dir", str(out), "--angle", "20",
         "--scheduler", cluster.scheduler_address],
        stderr=subprocess.PIPE, text=True,
    )
    try:
        deadline = time.monotonic() + 60
        while not (out.is_dir() and any(n.endswith(".png") for n in os.listdir(out))):
            assert time.monotonic() < deadline, "no output appeared"
            assert batch.poll() is None, batch.stderr.read()
            time.sleep(0.01)
        with Client(cluster.scheduler_address, timeout="30s") as client:
            pids = client.run(os.getpid)
        os.kill(next(iter(pids.values())), signal.SIGKILL)
        done_at_kill = sum(n.endswith(".png") for n in os.listdir(out))
        _, errors = batch.communicate(timeout=180)
    finally:
        if batch.poll() is None:
            batch.kill()
    assert batch.returncode == 0, errors
    assert done_at_kill < count - 2, "the batch was over before the worker died"
    tool = run_tool(str(src), "--out-dir", str(reference), "--angle", "20")
    assert tool.returncode == 0, tool.stderr
    assert sorted(os.listdir(out)) == [f"p{i:02}.png" for i in range(count)]
    assert _outputs(out) == _outputs(reference)
