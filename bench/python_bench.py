#!/usr/bin/python3
"""The Python package's costs against the same processing in C++.

    cmake --preset linux64 && cmake --build --preset linux64
    /usr/bin/python3 bench/python_bench.py              # 10 minutes of audio, 9 rounds
    /usr/bin/python3 bench/python_bench.py --seconds 60 --rounds 3   # a quick look

Three measurements, each bounded in count and in time:

1. A stereo float32 array of --seconds at 44.1 kHz through QERN with
   `qern(audio, 44100)` against build/<preset>/bin/engineLoop, which plays the
   same array with plughost::Plugin::process in blocks of 512 into a newly
   allocated output (and, for reference, into the output of the run before).
   The two run alternately, each after a warm-up run; medians are compared, and
   the outputs' checksums must agree.
2. One call on a 512-frame buffer, against engineLoop's Plugin::process of
   the same 512 frames: the difference is what the Python layer adds per call.
3. The peak memory of one call on the array, in a process of its own:
   tracemalloc's peak during the call and the rise of the resident memory's
   high-water mark (ru_maxrss) over what was resident before it.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time
import tracemalloc

import numpy as np

RATE = 44100
BLOCK = 512
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def noise(frames: int) -> np.ndarray:
    """(2, frames) float32 noise in [-0.5, 0.5), bit for bit engineLoop's;
    made in chunks so that no temporary the size of the array is held."""
    out = np.empty((2, frames), np.float32)
    chunk = 1 << 20
    for c in range(2):
        for start in range(0, frames, chunk):
            i = np.arange(start, min(start + chunk, frames), dtype=np.uint32)
            h = i * np.uint32(2654435761) + np.uint32((c * 0x9E3779B9) & 0xFFFFFFFF)
            h ^= h >> np.uint32(15)
            out[c, start:start + len(i)] = ((h >> np.uint32(8)).astype(np.float32)
                                            * np.float32(1.0 / 16777216) - np.float32(0.5))
    return out


def checksum(array: np.ndarray) -> int:
    return int(array.view(np.uint32).sum(dtype=np.uint64))


def engine_loop(build: str, *args) -> list:
    done = subprocess.run([os.path.join(build, "bin", "engineLoop"), *map(str, args)],
                          check=True, capture_output=True, text=True, timeout=600)
    return [line.split() for line in done.stdout.splitlines()]


def throughput(plughost, build: str, seconds: float, rounds: int, limit: float) -> dict:
    frames = int(seconds * RATE + 0.5)
    audio = noise(frames)
    qern = plughost.load("QERN")
    python, cpp, reused = [], [], []
    qern(audio, RATE)  # warm-up: the library's pages and the allocator's first mapping
    began = time.monotonic()
    for round_ in range(rounds):
        # engineLoop's second run, like the Python calls after the warm-up,
        # gets its output from an allocator that has served one before.
        lines = engine_loop(build, "render", "QERN", seconds, 2)
        cpp.append(float(lines[2][1]))
        reused.append(float(lines[3][1]))
        sums = {int(line[2]) for line in lines}
        out = None
        start = time.perf_counter()
        out = qern(audio, RATE)
        python.append(time.perf_counter() - start)
        if sums != {checksum(out)}:
            sys.exit(f"round {round_}: the Python output differs from engineLoop's")
        if time.monotonic() - began > limit:
            break
    return {"frames": frames, "python": python, "cpp": cpp, "cpp_reused": reused}


def per_call(plughost, build: str, batches: int, calls: int, limit: float) -> dict:
    buffer = noise(BLOCK)
    qern = plughost.load("QERN")
    result = {}
    for reset in (True, False):
        means = []
        began = time.monotonic()
        for _ in range(batches):
            start = time.perf_counter_ns()
            for _ in range(calls):
                qern(buffer, RATE, reset=reset)
            means.append((time.perf_counter_ns() - start) / calls)
            if time.monotonic() - began > limit:
                break
        result["python_reset" if reset else "python_no_reset"] = means
    result["cpp"] = [float(engine_loop(build, "block", "QERN", calls * 20)[0][1])
                     for _ in range(min(batches, 7))]
    return result


def memory_child(seconds: float) -> None:
    """Run in a process of its own: prints what one call on the array takes."""
    import plughost
    qern = plughost.load("QERN")
    audio = noise(int(seconds * RATE + 0.5))

    def resident() -> int:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    before = resident()
    tracemalloc.start()
    out = qern(audio, RATE)
    _, traced_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    maxrss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"input": audio.nbytes, "output": out.nbytes, "resident_before": before,
                      "maxrss": maxrss, "traced_peak": traced_peak}))


def mb(n: float) -> str:
    return f"{n / 1e6:.1f} MB"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux64"))
    parser.add_argument("--seconds", type=float, default=600.0, help="audio length (600)")
    parser.add_argument("--rounds", type=int, default=9, help="alternating rounds (9)")
    parser.add_argument("--batches", type=int, default=15, help="batches of calls (15)")
    parser.add_argument("--calls", type=int, default=2000, help="calls per batch (2000)")
    parser.add_argument("--limit", type=float, default=240.0,
                        help="seconds after which a measurement stops its loop (240)")
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    if args.memory_child:
        memory_child(args.seconds)
        return
    import plughost

    t = throughput(plughost, args.build, args.seconds, args.rounds, args.limit)
    py, cpp, reused = (statistics.median(t[k]) for k in ("python", "cpp", "cpp_reused"))
    print(f"1. {args.seconds:g} s stereo ({t['frames']} frames) through QERN, "
          f"{len(t['python'])} alternating rounds, outputs identical:")
    print(f"   Python qern(audio) median {py:.3f} s [{min(t['python']):.3f}-{max(t['python']):.3f}]")
    print(f"   C++ engine, new output   {cpp:.3f} s [{min(t['cpp']):.3f}-{max(t['cpp']):.3f}]"
          f"   ratio {py / cpp:.3f}")
    print(f"   C++ engine, output reused {reused:.3f} s "
          f"[{min(t['cpp_reused']):.3f}-{max(t['cpp_reused']):.3f}]   ratio {py / reused:.3f}")

    c = per_call(plughost, args.build, args.batches, args.calls, args.limit)
    engine = statistics.median(c["cpp"])
    print(f"2. one call on {BLOCK} frames, medians of batch means of {args.calls} calls:")
    print(f"   C++ Plugin::process {engine / 1e3:.2f} us [{min(c['cpp']) / 1e3:.2f}-"
          f"{max(c['cpp']) / 1e3:.2f}]")
    for key, label in (("python_reset", "qern(buffer)"),
                       ("python_no_reset", "qern(buffer, reset=False)")):
        call = statistics.median(c[key])
        print(f"   Python {label} {call / 1e3:.2f} us [{min(c[key]) / 1e3:.2f}-"
              f"{max(c[key]) / 1e3:.2f}]   added {(call - engine) / 1e3:.2f} us")

    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child",
                           "--build", args.build, "--seconds", str(args.seconds)],
                          check=True, capture_output=True, text=True, timeout=600)
    m = json.loads(done.stdout)
    print(f"3. memory of one call on {args.seconds:g} s, in a process of its own:")
    print(f"   input {mb(m['input'])}, output {mb(m['output'])}")
    print(f"   tracemalloc peak during the call {mb(m['traced_peak'])} "
          f"(output + {m['traced_peak'] - m['output']} bytes)")
    print(f"   ru_maxrss {mb(m['maxrss'])}, resident before the call {mb(m['resident_before'])}:"
          f" the call added {mb(m['maxrss'] - m['resident_before'])} "
          f"(output {(m['maxrss'] - m['resident_before'] - m['output']) / 1e6:+.1f} MB)")


if __name__ == "__main__":
    main()
