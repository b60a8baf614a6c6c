#!/usr/bin/env python3
"""A plug-in in this process against the same plug-in in a plughost child
(isolated=True): the open and a 10-minute stereo render, three runs of each in
turn. Figures and method in docs/performance.md.

    PYTHONPATH=build/linux64/python python3 bench/isolated_bench.py [PLUGIN] [BLOCK]
"""
import statistics
import sys
import time

import numpy as np

import plughost


def run(plugin: str, block: int, isolated: bool, audio: np.ndarray) -> tuple:
    start = time.perf_counter()
    plug = plughost.load(plugin, isolated=isolated, block_size=block)
    opened = time.perf_counter() - start
    start = time.perf_counter()
    plug(audio, 44100)
    return opened, time.perf_counter() - start


def main() -> None:
    plugin = sys.argv[1] if len(sys.argv) > 1 else "QERN"
    block = int(sys.argv[2]) if len(sys.argv) > 2 else 512
    audio = (np.random.default_rng(1).standard_normal((2, 44100 * 600)) * 0.2).astype(np.float32)
    times = {False: [], True: []}
    for _ in range(3):
        for isolated in (False, True):
            times[isolated].append(run(plugin, block, isolated, audio))
    for isolated, runs in times.items():
        renders = [r for _, r in runs]
        print(f"{'isolated' if isolated else 'in-process'}: open {statistics.median(o for o, _ in runs):.3f} s, "
              f"10 minutes at {block} frames {statistics.median(renders):.3f} s "
              f"({min(renders):.3f}-{max(renders):.3f})")


if __name__ == "__main__":
    main()
