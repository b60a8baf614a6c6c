"""Helpers for the package's tests: float WAV files as the tool reads and
writes them, and the tool itself."""
import os
import struct
import subprocess

import numpy as np
import pytest

import plughost


def write_wav(path, audio, rate=44100):
    """(channels, frames) float32 as a 32-bit float WAV file."""
    audio = np.atleast_2d(np.asarray(audio, dtype=np.float32))
    channels = audio.shape[0]
    data = audio.T.astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """A 32-bit float WAV file as (channels, frames) float32."""
    blob = open(path, "rb").read()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE"
    at, channels, data = 12, None, None
    while at + 8 <= len(blob):
        kind, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert (tag in (3, 0xFFFE)) and bits == 32, "not a 32-bit float file"
        elif kind == b"data":
            data = body
        at += 8 + size + (size & 1)
    return np.frombuffer(data, dtype="<f4").reshape(-1, channels).T.astype(np.float32)


def run_tool(*args):
    """Runs this build's plughost; its standard output, failing on an error."""
    done = subprocess.run([plughost.program, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def fixture_plugin(name):
    """A fixture plug-in of this build (they build apart from what ships)."""
    folder = os.environ.get("PLUGHOST_FIXTURES")
    path = os.path.join(folder or "", name + ".so")
    if not folder or not os.path.isfile(path):
        pytest.skip(f"the fixture {name} is not built here")
    return path


def installed(name):
    """A plug-in from Debian's packages, or the test is skipped."""
    try:
        return plughost.find(name)
    except plughost.PluginNotFoundError:
        pytest.skip(f"{name} is not installed")


@pytest.fixture
def signal():
    """2.3 s of stereo: a swelling sine left, noise right (a QERN sends many
    control changes on it; not a whole number of blocks)."""
    rate, frames = 44100, 101430
    t = np.arange(frames) / rate
    left = np.sin(2 * np.pi * 220 * t) * np.minimum(1.0, t / 1.5)
    right = np.random.default_rng(7).uniform(-0.3, 0.3, frames) * (t > 0.8)
    return np.stack([left, right]).astype(np.float32)
