"""The package plughost against this build's tool and plug-ins."""
import os
import threading
import tracemalloc
import time

import mido
import numpy as np
import pytest

import plughost
from conftest import fixture_plugin, installed, read_wav, run_tool, write_wav

RATE = 44100

# (plug-in, the tool's render options, what the package is given)
RENDERS = [
    ("QERN", [], {}),
    ("QERN", ["--set", "Controler=Volume", "--set", "gain=-6"],
     {"parameters": {"Controler": "Volume", "gain": "-6"}}),
    ("QERN", ["--set", "Gain=raw:0.2@0,raw:1@1.2,raw:0.5@2"],
     {"automation": {"Gain": [(0, 0.2), (1.2, 1.0), (2, 0.5)]}}),
    ("QERN", ["--block", "100", "--tail", "0.3"], {"block_size": 100, "tail": 0.3}),
    ("TRIM", ["--set", "Level=-6", "--set", "Balance=raw:0.3@0.5,raw:0.9@1.5"],
     {"parameters": {"Level": "-6"}, "automation": {"Balance": [(0.5, 0.3), (1.5, 0.9)]},
      "mono": True}),
    ("ZamComp", ["--set", "Threshold=-20 dB"], {"parameters": {"Threshold": "-20 dB"}}),
    ("GAIN", ["--tail", "0.1"], {"tail": 0.1}),  # on the song position; stereo mixed down
    ("GAIN", ["--tempo", "90", "--start-beat", "0.3"], {"tempo": 90, "start_beat": 0.3}),
    ("PyDelay", ["--block", "256", "--tail", "0.01"], {"block_size": 256, "tail": 0.01}),
    # Its delay grows from 300 to 700 frames at 0.5 s and shrinks back at 1.5 s.
    ("PyDelay", ["--block", "256", "--set", "Lookahd=raw:0@0,raw:1@1,raw:0@2"],
     {"block_size": 256, "automation": {"Lookahd": [(0, 0), (1, 1), (2, 0)]}}),
]


@pytest.mark.parametrize("name, tool_options, given", RENDERS)
def test_output_and_midi_are_the_tools(tmp_path, signal, name, tool_options, given):
    if name == "ZamComp":
        installed(name)
    if name == "PyDelay":
        name = fixture_plugin(name)
    if name == "TRIM":  # the example effect, by its path: it is not among what ships
        name = os.environ["PLUGHOST_TRIM"]
    audio = signal[0] if given.get("mono") else signal
    write_wav(tmp_path / "in.wav", audio)
    run_tool("render", name, tmp_path / "in.wav", "-o", tmp_path / "out.wav", "--sample-format",
             "float", "--midi", tmp_path / "out.mid", *tool_options)
    expected = read_wav(tmp_path / "out.wav")

    plugin = plughost.load(name, block_size=given.get("block_size", 512))
    for key, text in given.get("parameters", {}).items():
        plugin.parameters[key] = text
    result = plugin.process(audio, RATE, automation=given.get("automation"),
                            tail=given.get("tail", 0), tempo=given.get("tempo", 120),
                            start_beat=given.get("start_beat", 0))
    assert result.audio.dtype == np.float32
    assert result.audio.shape == expected.shape
    assert np.array_equal(result.audio, expected)

    tool_midi, now = [], 0.0
    for message in mido.MidiFile(tmp_path / "out.mid"):
        now += message.time
        if not message.is_meta:
            tool_midi.append((bytes(message.bytes()), now))
    assert [m.bytes for m in result.midi] == [b for b, _ in tool_midi]
    # The file keeps times in ticks of 1/1920 s (960 a quarter note at 120 BPM).
    for mine, (_, seconds) in zip(result.midi, tool_midi):
        assert abs(mine.seconds - seconds) <= 1 / 1920 + 1e-9
    as_mido = result.to_mido()
    assert [bytes(m.bytes()) for m in as_mido] == [b for b, _ in tool_midi]
    assert [m.time for m in as_mido] == [m.seconds for m in result.midi]
    if name == "QERN":
        assert len(result.midi) > 3
    if name.endswith("PyDelay.so"):  # its 300 frames of delay made up for, until it changes
        steady = np.array_equal(result.audio[:, :audio.shape[1]], audio)
        assert steady == ("automation" not in given)
        assert plugin.latency == 300


def test_instrument_from_midi_only_is_the_tools(tmp_path):
    installed("Kars")
    song = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    song.tracks.append(track)
    notes = [(0, "note_on", 60), (480, "note_off", 60), (240, "note_on", 67),
             (480, "note_off", 67)]
    pairs, tick = [], 0
    for delta, kind, note in notes:
        tick += delta
        message = mido.Message(kind, note=note, velocity=100 if kind == "note_on" else 0,
                               time=delta)
        track.append(message)
        pairs.append((bytes(message.bytes()), tick / 480 * 0.5))  # 120 BPM
    song.save(tmp_path / "song.mid")
    run_tool("render", "Kars", "--midi-in", tmp_path / "song.mid", "--length", "1.5", "-o",
             tmp_path / "kars.wav", "--sample-format", "float")

    # Kars starts its strings from the C library's random numbers: the same
    # as the tool's only while nothing else in this process drew any.
    kars = plughost.load("Kars")
    out = kars(midi=pairs, duration=1.5, sample_rate=RATE)
    assert np.abs(out).max() > 0.01
    assert np.array_equal(out, read_wav(tmp_path / "kars.wav"))



def test_midi_reaches_the_next_plugin_at_its_frames():
    # The probe adds 1000 + data byte 1 on its third output at each event's
    # frame, over the song position (a few quarter notes here).
    probe = plughost.load(fixture_plugin("ToolProbe"), block_size=256)
    sent = [(0.0, 10), (300 / RATE, 11), (511 / RATE, 12), (2000 / RATE, 13)]
    out = probe(np.zeros((2, 4096), np.float32), RATE,
                midi=[(bytes([0x90, note, 100]), t) for t, note in reversed(sent)])
    marks = np.flatnonzero(out[2] >= 1000)
    assert list(marks) == [0, 300, 511, 2000]
    assert list(np.floor(out[2][marks] - 1000).astype(int)) == [10, 11, 12, 13]
    as_mido = [mido.MetaMessage("set_tempo", tempo=400000, time=0.0)]  # not sent
    as_mido += [mido.Message("note_on", note=note, velocity=100, time=t) for t, note in sent]
    assert np.array_equal(probe(np.zeros((2, 4096), np.float32), RATE, midi=as_mido), out)

    qern = plughost.load("QERN", block_size=256)
    audio = np.sin(np.linspace(0, 300, 30000, dtype=np.float32)) * np.linspace(0, 1, 30000)
    chained = plughost.Chain([qern, probe]).process(np.stack([audio, audio]), RATE)
    alone = plughost.load("QERN", block_size=256).process(np.stack([audio, audio]), RATE)
    controls = [m.frame for m in alone.midi]
    assert len(controls) > 3
    assert list(np.flatnonzero(chained.audio[2] >= 1000)) == controls
    assert chained.audio.shape == (3, 30000)


@pytest.mark.parametrize("sent, expected", [
    (b"\xb2\x07\x40", mido.Message("control_change", channel=2, control=7, value=64)),
    (b"\xc1\x05\x00", mido.Message("program_change", channel=1, program=5)),  # two bytes
    (b"\xd0\x30\x00", mido.Message("aftertouch", value=0x30)),
    (b"\xf8\x00\x00", mido.Message("clock")),  # one byte
])
def test_sent_midi_as_mido_keeps_the_messages_length(sent, expected):
    # What the plug-in sent comes in three bytes, whatever the message's length.
    message = plughost.MidiMessage(441, 0.01, sent).to_mido()
    assert message == expected.copy(time=0.01)


def test_parameters_by_name_and_text_with_the_tools_errors():
    qern = plughost.load("QERN")
    parameters = qern.parameters
    assert list(parameters) == ["Controler", "Gain"]
    controller = parameters["controler"]  # as --set matches names
    assert (controller.index, parameters[1].name) == (0, "Gain")
    controller.text = "Volume"
    assert controller.text == "Volume"
    before = controller.raw
    with pytest.raises(plughost.RefusedValueError, match="Volume|nearest|shows") as refused:
        controller.text = "Volume2000"
    assert isinstance(refused.value, ValueError)
    assert controller.raw == before and controller.text == "Volume"
    for raw in (1.5, -0.1, float("nan")):
        with pytest.raises(plughost.RefusedValueError):
            parameters["Gain"].raw = raw
    parameters["Gain"] = 0.25
    assert parameters["Gain"].raw == 0.25
    assert parameters["Gain"].label == "dB"
    with pytest.raises(plughost.UnknownParameterError, match="Controler"):
        parameters["Volume"]
    with pytest.raises(KeyError):
        parameters[7]
    qern.program = 3
    assert (qern.program, qern.programs[3]) == (3, "Init 4")
    with pytest.raises(plughost.RefusedValueError, match="16 programs"):
        qern.program = 16
    with pytest.raises(plughost.RefusedValueError):
        qern(np.zeros((2, 10), np.float32), RATE, automation={"Gain": [(0, 2.0)]})
    for transport in ({"tempo": 3}, {"tempo": 1000}, {"start_beat": float("inf")}):
        with pytest.raises(plughost.RefusedValueError, match="tempo|start beat"):
            qern(np.zeros((2, 10), np.float32), RATE, **transport)


def test_identity_and_a_changed_rate_keep_the_values():
    qern = plughost.load("QERN", sample_rate=48000, block_size=256)
    assert (qern.name, qern.vendor, qern.product, qern.id) == ("Wendaro", "QERN", "Ostrevin",
                                                               "QER2")
    assert (qern.inputs, qern.outputs, qern.is_instrument, qern.accepts_midi,
            qern.latency) == (2, 2, False, True, 0)
    qern.program = 2
    qern.parameters["Controler"].text = "Volume"
    qern(np.zeros((2, 100)), 22050)  # float64 in: converted once
    assert (qern.sample_rate, qern.block_size, qern.program) == (22050, 256, 2)
    assert qern.parameters["Controler"].text == "Volume"


@pytest.mark.parametrize("given, error, words", [
    ("/nonexistent/folder/absent.so", plughost.PluginNotFoundError, "no such file"),
    ("NoSuchPlugin", plughost.PluginNotFoundError, "no library of that name"),
    ("junk", plughost.NotAPluginError, "cannot load plug-in library"),
    ("tool_no_main", plughost.NotAPluginError, "is not a plug-in: it exports no 'main'"),
])
def test_load_errors(tmp_path, given, error, words):
    if given == "junk":
        given = str(tmp_path / "junk.so")
        open(given, "w").write("not a library")
    elif given == "tool_no_main":
        given = fixture_plugin(given)
    with pytest.raises(error, match=words):
        plughost.load(given)


def test_load_by_the_name_the_plugin_shows():
    # QERN shows "Wendaro": found through the tool's scan, as plughost finds it.
    assert plughost.load(" wendaro ").path == plughost.find("QERN")
    with pytest.raises(plughost.PluginNotFoundError, match="did you mean 'Wendaro'"):
        plughost.load("Wendarro")


@pytest.mark.parametrize("isolated", [False, True])
def test_load_refuses_rates(isolated):
    with pytest.raises(plughost.PluginError, match="sample rate") as caught:
        plughost.load("QERN", sample_rate=10, isolated=isolated)
    assert type(caught.value) is plughost.PluginError


def long_audio(seconds=60):
    """Enough to keep QERN at blocks of 16 busy for a good part of a second."""
    return np.zeros((2, RATE * seconds), np.float32)


def test_the_gil_is_released_while_a_plugin_plays():
    qern = plughost.load("QERN", block_size=16)
    audio = long_audio()
    spans = []

    def render():
        start = time.perf_counter()
        qern(audio, RATE)
        spans.append((start, time.perf_counter()))

    worker = threading.Thread(target=render)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    start, end = spans[0]
    assert end - start > 0.05, "the render is too short to show anything"
    # Held, the GIL would keep this thread still through the render (it may
    # run a moment at either end, before the call takes the GIL); released,
    # it loops thousands of times in the render's middle half however loaded
    # the machine is: a count there, not a time.
    quarter = (end - start) / 4
    middle = [t for t in ticks if start + quarter < t < end - quarter]
    assert len(middle) > 100, f"{len(middle)} turns in the middle of {end - start:.3f} s"


def test_a_plugin_refuses_a_second_thread_and_stays_usable():
    qern = plughost.load("QERN", block_size=16)
    audio = long_audio()
    started = threading.Event()
    finished = []

    def render():
        started.set()
        while not finished:
            try:
                finished.append(qern(audio, RATE).shape)
            except plughost.PluginBusyError:
                pass  # the main thread came first: again

    worker = threading.Thread(target=render)
    worker.start()
    started.wait()
    time.sleep(0.02)
    refusals = set()
    attempts = {"process": lambda: qern(audio[:, :64], RATE),
                "parameter": lambda: qern.parameters["Gain"].raw, "name": lambda: qern.name}
    while worker.is_alive():
        for what, attempt in attempts.items():
            try:
                attempt()
            except plughost.PluginBusyError as error:
                assert "another thread" in str(error)
                refusals.add(what)
    worker.join()
    assert finished == [(2, audio.shape[1])]
    assert refusals == set(attempts)
    assert qern(audio[:, :64], RATE).shape == (2, 64)


def test_scan_and_validate_through_the_tool():
    entries = {e.id: e for e in plughost.scan([plughost.find("QERN").rsplit("/", 1)[0]])}
    assert entries["QER2"].ok and entries["QER2"].name == "Wendaro"
    report = plughost.validate("QERN", level=1, seed=5)
    assert report.ok and report.seed == 5 and report.tests
    assert {t.status for t in report.tests} <= {"pass", "warn", "skip"}
    assert report.passed == sum(t.status == "pass" for t in report.tests)


def test_float32_audio_is_read_in_place_and_other_audio_converted_once():
    qern = plughost.load("QERN")
    audio = np.zeros((2, RATE * 10), np.float32)
    wide = audio.astype(np.float64)
    peaks = []
    for given in (audio, wide):
        tracemalloc.start()
        out = qern(given, RATE)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    assert out.nbytes == audio.nbytes
    assert out.nbytes <= peaks[0] < 1.1 * out.nbytes  # the output and blocks only
    assert 2 * out.nbytes <= peaks[1] < 2.1 * out.nbytes  # and one float32 copy
