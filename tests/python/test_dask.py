"""Renders on a Dask cluster on 127.0.0.1: a scheduler and two workers
started as programs of their own; outputs bit-identical to the renders in
this process, failures as rows, and a worker killed mid-run costing
nothing."""
import os
import signal
import socket
import subprocess
import threading
import time

import numpy as np
import pytest

import plughost
from conftest import fixture_plugin, write_wav

distributed = pytest.importorskip(
    "distributed", reason="Dask is not installed (Debian: python3-dask python3-distributed)")
import plughost.dask  # noqa: E402

RATE = 44100
FILES = 50


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(*args):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", DASK_DISTRIBUTED__WORKER__DAEMON="False")
    return subprocess.Popen(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, env=env)


@pytest.fixture
def cluster(tmp_path):
    """A client on a dask-scheduler and two dask-worker processes (one
    thread each, no nanny: the pid is the worker itself), stopped afterwards."""
    for program in ("dask-scheduler", "dask-worker"):
        if not any(os.access(os.path.join(d, program), os.X_OK)
                   for d in os.environ.get("PATH", "").split(os.pathsep)):
            pytest.skip(f"{program} is not installed (Debian: python3-distributed)")
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    processes = [start("dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                       "--no-dashboard", "--no-show")]
    workers = [start("dask-worker", address, "--host", "127.0.0.1", "--nthreads", "1",
                     "--no-nanny", "--no-dashboard", "--name", f"w{i}",
                     "--local-directory", str(tmp_path / f"w{i}"), "--death-timeout", "60")
               for i in range(2)]
    processes += workers
    client = None
    try:
        deadline = time.monotonic() + 60
        while client is None:
            try:
                client = distributed.Client(address, timeout=5)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        client.wait_for_workers(2, timeout=60)
        yield client, workers
    finally:
        if client is not None:
            client.close(timeout=10)
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)


def make_clips(folder, count, seconds):
    folder.mkdir()
    paths = []
    for i in range(count):
        rng = np.random.default_rng(i)
        frames = int(RATE * seconds) + 13 * i
        audio = rng.uniform(-0.5, 0.5, (2, frames)).astype(np.float32)
        path = folder / f"clip{i:03d}.wav"
        write_wav(path, audio)
        paths.append(str(path))
    return paths


RANGES = {"Gain": (0.1, 0.9), "Controler": ["Volume", "Pan", "Modulation"]}


def outputs_and_temporaries(folder):
    names = os.listdir(folder)
    return (sorted(n for n in names if n.endswith(".wav")),
            sorted(n for n in names if n.endswith(".tmp")))


def test_render_many_matches_local_renders(cluster, tmp_path):
    """50 files, a missing input and a crashing plug-in: one error row each
    for the two, the rest in order and byte for byte the renders of the same
    jobs in this process."""
    client, _ = cluster
    crash = fixture_plugin("tool_crash_main")
    clips = make_clips(tmp_path / "in", FILES, 0.2)
    jobs = plughost.jobs_for(clips, "QERN", RANGES, 11, tmp_path / "cluster")
    jobs.insert(17, plughost.RenderJob(str(tmp_path / "in" / "missing.wav"),
                                       str(tmp_path / "cluster" / "missing.wav"), "QERN"))
    jobs.insert(33, plughost.RenderJob(clips[0], str(tmp_path / "cluster" / "crash.wav"), crash))

    rows = plughost.dask.render_many(client, jobs, timeout=60, progress=False)

    assert [(r["input"], r["output"]) for r in rows] == [(j.input, j.output) for j in jobs]
    failed = {i: r["error"] for i, r in enumerate(rows) if r["error"]}
    assert sorted(failed) == [17, 33], failed
    assert "missing.wav" in failed[17] and "crashed" in failed[33]
    outputs, temporaries = outputs_and_temporaries(tmp_path / "cluster")
    assert len(outputs) == FILES and temporaries == []

    local = plughost.jobs_for(clips, "QERN", RANGES, 11, tmp_path / "local")
    for job in local:
        assert job.run()["error"] is None
        there = os.path.join(tmp_path / "cluster", os.path.basename(job.output))
        with open(there, "rb") as a, open(job.output, "rb") as b:
            assert a.read() == b.read(), job.output


def test_worker_killed_mid_run(cluster, tmp_path):
    """A worker killed by its pid while renders run: the run completes with
    no error row, every output there once and whole (the same bytes as in
    this process), no temporary left."""
    client, workers = cluster
    clips = make_clips(tmp_path / "in", 40, 1.0)
    jobs = plughost.jobs_for(clips, "QERN", RANGES, 5, tmp_path / "cluster")
    out = tmp_path / "cluster"
    rows = []
    runner = threading.Thread(
        target=lambda: rows.extend(plughost.dask.render_many(client, jobs, timeout=60,
                                                             progress=False)))
    runner.start()
    deadline = time.monotonic() + 60
    while len(outputs_and_temporaries(out)[0]) < 8 and time.monotonic() < deadline:
        time.sleep(0.02)
    done_before = len(outputs_and_temporaries(out)[0])
    assert 8 <= done_before < len(jobs), "the kill did not land mid-run"
    os.kill(workers[0].pid, signal.SIGKILL)
    workers[0].wait(timeout=10)
    runner.join(timeout=120)
    assert not runner.is_alive(), "the run did not finish after a worker died"

    assert [r["error"] for r in rows] == [None] * len(jobs)
    # A child render of the killed worker may still be finishing: it renames
    # a whole file over an identical one, never a partial one.
    deadline = time.monotonic() + 30
    while outputs_and_temporaries(out)[1] and time.monotonic() < deadline:
        time.sleep(0.1)
    outputs, temporaries = outputs_and_temporaries(out)
    assert outputs == sorted(os.path.basename(j.output) for j in jobs) and temporaries == []
    for job in jobs[::7]:
        reference = str(tmp_path / "reference.wav")
        assert plughost.RenderJob(job.input, reference, job.chain).run()["error"] is None
        with open(reference, "rb") as a, open(job.output, "rb") as b:
            assert a.read() == b.read(), job.output
