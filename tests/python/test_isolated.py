"""Plug-ins in a plughost child process (isolated=True): the same results as
in this process, and a crash or a hang there raised as PluginCrashed while
Python goes on."""
import threading
import time

import numpy as np
import pytest

import plughost

from conftest import fixture_plugin


def signal(channels=2, frames=44100):
    rng = np.random.default_rng(7)
    return (rng.standard_normal((channels, frames)) * 0.3).astype(np.float32)


def test_isolated_plugin_renders_and_sends_midi_as_in_process():
    here = plughost.load("QERN")
    apart = plughost.load("QERN", isolated=True)
    assert apart.isolated and not here.isolated
    assert (apart.name, apart.id, apart.outputs) == (here.name, here.id, here.outputs)
    for plugin in (here, apart):
        plugin.parameters[0].text = here.parameters[0].text  # by display, through the child
        plugin.parameters[1].raw = 0.3
    audio = signal()
    automation = {0: [(0.0, 0.1), (0.8, 0.9)]}
    a = apart.process(audio, 44100, automation=automation)
    b = here.process(audio, 44100, automation=automation)
    assert np.array_equal(a.audio, b.audio)
    assert [(m.frame, m.bytes) for m in a.midi] == [(m.frame, m.bytes) for m in b.midi]
    assert a.midi, "QERN sent no control changes"


def test_isolated_plugin_follows_a_delay_that_changes_as_in_process():
    # PyDelay's delay grows from 300 to 700 frames at 0.5 s and shrinks back
    # at 1.5 s: each block's answer says the delay the block left.
    path = fixture_plugin("PyDelay")
    audio = signal(channels=1, frames=2 * 44100)
    automation = {"Lookahd": [(0, 0), (1, 1), (2, 0)]}
    here = plughost.load(path, block_size=256).process(audio, 44100, automation=automation)
    apart = plughost.load(path, isolated=True, block_size=256).process(
        audio, 44100, automation=automation)
    assert np.array_equal(apart.audio, here.audio)
    assert np.any(here.audio)


def test_crash_raises_and_reopen_brings_back_the_settings():
    path = fixture_plugin("BrokenCrashOnLoud")
    plugin = plughost.load(path, isolated=True)
    plugin.parameters[0].raw = 0.25
    quiet = signal(frames=4096)
    before = plugin(quiet, 44100)
    with pytest.raises(plughost.PluginCrashed, match=r"SIGSEGV\) while processing a block"):
        plugin(np.full((2, 4096), 5000.0, np.float32), 44100)
    with pytest.raises(plughost.PluginCrashed, match="reopen"):
        plugin(quiet, 44100)
    plugin.reopen()
    assert plugin.parameters[0].raw == 0.25
    assert np.array_equal(plugin(quiet, 44100), before)
    with pytest.raises(plughost.PluginError, match="only an isolated plug-in"):
        plughost.load(path).reopen()


def test_hang_is_stopped_at_the_timeout_and_other_threads_go_on():
    plugin = plughost.load(fixture_plugin("BrokenHangAlways"), isolated=True, timeout=1)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set() and len(ticks) < 10000:
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.monotonic()
    try:
        with pytest.raises(plughost.PluginCrashed, match="did not answer within 1 s"):
            plugin(signal(frames=512), 44100)
    finally:
        stop.set()
        ticker.join()
    assert time.monotonic() - start < 10
    # The GIL was free while the child was waited for.
    assert len([t for t in ticks if start + 0.2 < t < start + 0.9]) >= 10
