#!/usr/bin/python3
"""Renders of many files through QERN: the plain local batch (`plughost
render --out-dir -j N`) against plughost.dask.render_many on a dask-scheduler
and one or two dask-worker processes started as programs of their own, all
on 127.0.0.1.

    PYTHONPATH=build/linux64/python /usr/bin/python3 bench/scale_bench.py [--files 200]
        [--seconds 10] [--repeats 1]

Prints wall-clock seconds and files per second for each way, the throughput
of two workers against one, and the time per file of each Dask way against
the batch run with the same number of processes at once (its overhead).
Every Dask output is checked byte for byte against the batch's."""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import plughost
import plughost.dask
import distributed

RATE = 44100


def write_wav16(path, audio):
    """(channels, frames) in -1..1 as a 16-bit WAV file."""
    channels = audio.shape[0]
    data = (np.clip(audio, -1, 1) * 32767).astype("<i2").T.tobytes()
    fmt = struct.pack("<HHIIHH", 1, channels, RATE, RATE * 2 * channels, 2 * channels, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A dask-scheduler and `workers` dask-worker processes (one thread each)."""

    def __init__(self, workers, folder):
        port = free_port()
        self.address = f"tcp://127.0.0.1:{port}"
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port",
                                            str(port), "--no-dashboard", "--no-show"], **quiet)]
        self.processes += [subprocess.Popen(
            ["dask-worker", self.address, "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny",
             "--no-dashboard", "--local-directory", os.path.join(folder, f"w{i}")], **quiet)
            for i in range(workers)]
        deadline = time.monotonic() + 60
        while True:
            try:
                self.client = distributed.Client(self.address, timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.client.wait_for_workers(workers, timeout=60)

    def close(self):
        self.client.close(timeout=10)
        for p in reversed(self.processes):
            p.terminate()
        for p in self.processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


def timed_batch(inputs, out, jobs):
    os.makedirs(out)
    started = time.monotonic()
    subprocess.run([plughost.program, "render", "QERN", *inputs, "--out-dir", out, "-j",
                    str(jobs), "-q"], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def timed_dask(inputs, out, workers, isolated, folder):
    cluster = Cluster(workers, folder)
    try:
        jobs = [plughost.RenderJob(i, os.path.join(out, os.path.basename(i)), "QERN")
                for i in inputs]
        os.makedirs(out)
        started = time.monotonic()
        rows = plughost.dask.render_many(cluster.client, jobs, isolated=isolated, progress=False)
        elapsed = time.monotonic() - started
    finally:
        cluster.close()
    errors = [r["error"] for r in rows if r["error"]]
    if errors:
        raise SystemExit(f"{len(errors)} renders failed: {errors[0]}")
    return elapsed


def same_files(a, b):
    for name in sorted(os.listdir(a)):
        with open(os.path.join(a, name), "rb") as x, open(os.path.join(b, name), "rb") as y:
            if x.read() != y.read():
                raise SystemExit(f"{name} differs between {a} and {b}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--repeats", type=int, default=1, help="best of N for each way")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="plughost-scale-")
    try:
        inputs = []
        rng = np.random.default_rng(1)
        for i in range(args.files):
            path = os.path.join(folder, "in", f"clip{i:04d}.wav")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write_wav16(path, rng.uniform(-0.5, 0.5, (2, int(args.seconds * RATE))))
            inputs.append(path)
        ways = [("batch -j 1", lambda o: timed_batch(inputs, o, 1)),
                ("batch -j 2", lambda o: timed_batch(inputs, o, 2)),
                ("dask 1 worker", lambda o: timed_dask(inputs, o, 1, True, folder)),
                ("dask 2 workers", lambda o: timed_dask(inputs, o, 2, True, folder)),
                ("dask 1 worker in-process", lambda o: timed_dask(inputs, o, 1, False, folder)),
                ("dask 2 workers in-process", lambda o: timed_dask(inputs, o, 2, False, folder))]
        best = {}
        reference = None  # the first batch's outputs: every other way's must match
        for index, (name, way) in enumerate(ways):
            for r in range(args.repeats):
                out = os.path.join(folder, f"out-{index}-{r}")
                elapsed = way(out)
                best[name] = min(best.get(name, elapsed), elapsed)
                if reference is None:
                    reference = out
                    continue
                same_files(reference, out)
                shutil.rmtree(out)
        print(f"{args.files} files of {args.seconds:g} s through QERN, best of {args.repeats}, "
              f"{os.cpu_count()} cores")
        for name, elapsed in best.items():
            print(f"  {name:28s} {elapsed:7.2f} s  {args.files / elapsed:6.1f} files/s  "
                  f"{1000 * elapsed / args.files:6.1f} ms/file")
        for way in ("", " in-process"):
            print(f"  throughput, 2 workers / 1 worker{way}: "
                  f"{best['dask 1 worker' + way] / best['dask 2 workers' + way]:.2f}x")
        print(f"  throughput, batch -j 2 / -j 1: {best['batch -j 1'] / best['batch -j 2']:.2f}x")
        for name in ("dask 2 workers", "dask 2 workers in-process"):
            print(f"  per-file overhead, {name} vs batch -j 2: "
                  f"{100 * (best[name] / best['batch -j 2'] - 1):+.1f} %")
        for name in ("dask 1 worker", "dask 1 worker in-process"):
            print(f"  per-file overhead, {name} vs batch -j 1: "
                  f"{100 * (best[name] / best['batch -j 1'] - 1):+.1f} %")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
