"""Plug-ins of the VST 2 binary interface from Python, on numpy arrays.

    >>> import plughost
    >>> qern = plughost.load("QERN")
    >>> out = qern(audio, 44100)              # float32, (outputs, frames)
    >>> result = qern.process(audio, 44100)   # .audio and .midi (what it sent)

Audio is shaped (channels, frames), float32 (other dtypes and layouts are
converted once). Plug-ins are found as the plughost tool finds them; bare
names are looked up as the plughost program `program` looks them up. Every failure is a `PluginError` with the tool's one-line message.
"""
from __future__ import annotations

import math
import os
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Iterable, Iterator, Optional, Sequence, Union

import numpy as np

from . import _plughost
from ._plughost import (
    NotAPluginError,
    PluginBusyError,
    PluginCrashed,
    PluginError,
    PluginNotFoundError,
    RefusedPresetError,
    RefusedValueError,
    UnknownParameterError,
)

from .jobs import RenderJob, file_seed, jobs_for

try:
    from . import _build
except ImportError:  # installed without the build's record
    _build = None

__all__ = [
    "load", "find", "Plugin", "Parameter", "Parameters", "ProcessResult", "MidiMessage",
    "Chain", "scan", "validate", "ScanEntry", "ValidationReport", "TestResult",
    "program", "PluginError", "PluginNotFoundError", "NotAPluginError",
    "RefusedValueError", "UnknownParameterError", "PluginBusyError", "PluginCrashed",
    "RefusedPresetError", "RenderJob", "jobs_for", "file_seed",
]

#: The plughost program. Bare plug-in names are found as it finds them (its
#: folder and ../lib/vst take the place of the interpreter's), and `validate`
#: and `scan` run their tests and probes in it. The build sets it to the
#: program it built; set it to another plughost to find plug-ins as that one does.
program: Optional[str] = _build.PROGRAM if _build else None


def find(path_or_name: str) -> str:
    """The library file for a path or a bare name.

    A path (anything with a folder in it) is taken as it is; a bare name
    ("QERN" finds QERN.so) is looked up as `program` looks it up: in the
    folders of VST_PATH and LXVST_PATH, ~/.vst, ~/.lxvst, /usr/lib/vst,
    /usr/lib/lxvst and /usr/local/lib/vst with their subfolders, then beside
    the program and in its ../lib/vst, then as NAME-vst in the first folders;
    then as the name a plug-in shows in `plughost list` ("Wendaro", "3 Band
    EQ"; case and surrounding spaces aside), its libraries probed by `program`
    through the scan cache. Raises PluginNotFoundError when nothing matches
    (with the nearest names) or several plug-ins show the name (with their
    paths)."""
    return _plughost.find_plugin(path_or_name, os.path.dirname(program) if program else "")


def load(path_or_name: str, *, sample_rate: float = 44100, block_size: int = 512,
         isolated: bool = False, timeout: Optional[float] = None) -> "Plugin":
    """Opens a plug-in, ready to process blocks of up to `block_size` frames at
    `sample_rate`.

    The plug-in is found as `find` finds it. With `isolated=True` it runs in a
    plughost child process (`program serve`): a crash or a hang there raises
    PluginCrashed and never ends Python, and `Plugin.reopen()` starts it again
    with its last settings. A Windows DLL (run by the win64 or win32 plughost
    under wine) or a library of the other width is isolated by itself. A call
    the child does not answer within `timeout` seconds (default 60; opening
    may take 600, for wine's first start) ends it.

    Raises PluginNotFoundError (no such file or name, or a name several
    plug-ins show), NotAPluginError (a file that does not open as a plug-in),
    PluginCrashed (its child process failed while opening it), PluginError
    (rates out of range, no plughost or wine for its kind)."""
    path = find(path_or_name)
    handle = _plughost._Plugin.open(path, float(sample_rate), int(block_size), bool(isolated),
                                    program or "", float(timeout or 0))
    return Plugin(handle, path_or_name)


@dataclass(frozen=True)
class MidiMessage:
    """A short MIDI message the plug-in sent: its frame from the first frame
    played, the same in seconds, and its three bytes."""
    frame: int
    seconds: float
    bytes: bytes

    def to_mido(self):
        import mido
        return mido.Message.from_bytes(list(self.bytes[:_message_length(self.bytes[0])]),
                                       time=self.seconds)


def _message_length(status: int) -> int:
    kind = status & 0xF0
    if kind in (0xC0, 0xD0):
        return 2
    if status in (0xF1, 0xF3):
        return 2
    if status in (0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF):
        return 1
    return 3


@dataclass
class ProcessResult:
    """What `Plugin.process` returns: the output audio (float32, (outputs,
    frames)) and the MIDI messages the plug-in sent."""
    audio: np.ndarray
    midi: list
    sample_rate: float

    def to_mido(self) -> list:
        """The MIDI messages as mido messages, each with `time` in seconds from
        the start (needs mido)."""
        return [message.to_mido() for message in self.midi]


class Parameter:
    """One parameter of a plug-in. `raw` is its value from 0 to 1; `text` what
    it displays. Setting `text` takes what the tool's --set NAME=TEXT takes (a
    display, a number to the display's precision, or "raw:V") and raises
    RefusedValueError, the value unchanged, when the plug-in never shows it."""

    __slots__ = ("_plugin", "index", "name", "label")

    def __init__(self, plugin: "Plugin", index: int, name: str, label: str):
        self._plugin = plugin
        self.index = index
        self.name = name
        self.label = label

    @property
    def raw(self) -> float:
        return self._plugin._handle.raw(self.index)

    @raw.setter
    def raw(self, value: float) -> None:
        self._plugin._handle.set_raw(self.index, float(value))

    @property
    def text(self) -> str:
        return self._plugin._handle.display(self.index)

    @text.setter
    def text(self, value: str) -> None:
        self._plugin._handle.set_display(self.index, str(value))

    def __repr__(self) -> str:
        unit = f" {self.label}" if self.label else ""
        return f"<Parameter {self.index} {self.name!r}: {self.text}{unit} (raw {self.raw:.6g})>"


class Parameters(Mapping):
    """A plug-in's parameters in order, name → Parameter. A key is a name (as
    shown, or matched without regard to case or surrounding spaces, as --set
    matches it) or an index. `parameters[key] = value` sets a number as the raw
    value and a string as display text. Where two parameters share a name, the
    first is the one iteration shows; reach the other by index."""

    def __init__(self, plugin: "Plugin"):
        self._plugin = plugin
        handle = plugin._handle
        self._list = []
        for i in range(handle.parameter_count):
            index, name, label, _display, _raw = handle.parameter(i)
            self._list.append(Parameter(plugin, index, name, label))
        self._names = {}
        for parameter in self._list:
            self._names.setdefault(parameter.name, parameter)

    def __getitem__(self, key: Union[str, int, Parameter]) -> Parameter:
        if isinstance(key, Parameter):
            return self._list[key.index]
        if isinstance(key, (int, np.integer)) and not isinstance(key, bool):
            if 0 <= key < len(self._list):
                return self._list[key]
            self._plugin._handle.parameter(int(key))  # raises the engine's message
        if not isinstance(key, str):
            raise UnknownParameterError(f"a parameter is named by a string or an index, not {key!r}")
        found = self._names.get(key)
        return found if found is not None else self._list[self._plugin._handle.find_parameter(key)]

    def __setitem__(self, key, value) -> None:
        parameter = self[key]
        if isinstance(value, str):
            parameter.text = value
        else:
            parameter.raw = value

    def __iter__(self) -> Iterator[str]:
        return iter(self._names)

    def __len__(self) -> int:
        return len(self._names)

    def __repr__(self) -> str:
        return "{" + ", ".join(f"{p.name!r}: {p.text!r}" for p in self._names.values()) + "}"


MidiInput = Iterable[Any]  # mido messages or (bytes, seconds) pairs
Automation = Mapping[Union[str, int, Parameter], Sequence[tuple]]


class Plugin:
    """An open plug-in. Call it on audio to get its output; `process` also
    returns the MIDI it sent.

    A Plugin is used from one thread at a time: a call made while another
    thread is inside one (processing releases the GIL) raises PluginBusyError
    instead of reaching the plug-in. Open one Plugin per thread."""

    def __init__(self, handle, given: str):
        self._handle = handle
        self._given = given
        self._parameters = None

    # What the plug-in says of itself.
    name = property(lambda self: self._handle.name, doc="Its effect name.")
    vendor = property(lambda self: self._handle.vendor)
    product = property(lambda self: self._handle.product)
    id = property(lambda self: self._handle.id,
                  doc='Its unique id: four characters ("QER2"), or 0x... when not printable.')
    version = property(lambda self: self._handle.version)
    inputs = property(lambda self: self._handle.inputs, doc="Its audio inputs.")
    outputs = property(lambda self: self._handle.outputs, doc="Its audio outputs.")
    is_instrument = property(lambda self: self._handle.is_instrument)
    accepts_midi = property(lambda self: self._handle.accepts_midi,
                            doc="An instrument, or says it receives MIDI.")
    latency = property(lambda self: self._handle.latency,
                       doc="Frames of delay it reports (made up for when processing).")
    path = property(lambda self: self._handle.path, doc="The library file loaded.")
    isolated = property(lambda self: self._handle.isolated,
                        doc="Whether it runs in a plughost child process.")
    sample_rate = property(lambda self: self._handle.sample_rate)
    block_size = property(lambda self: self._handle.block_size)

    @property
    def parameters(self) -> Parameters:
        """Its parameters: an ordered mapping name → Parameter."""
        if self._parameters is None:
            self._parameters = Parameters(self)
        return self._parameters

    def reopen(self) -> None:
        """Starts an isolated plug-in again in a new child process (after
        PluginCrashed), with the program, parameter values and transport it
        last had. Raises PluginError for a plug-in that is not isolated."""
        self._handle.reopen()

    @property
    def programs(self) -> list:
        """The names of its programs, in order."""
        return [self._handle.program_name(i) for i in range(self._handle.program_count)]

    @property
    def program(self) -> int:
        """The current program's index; set it by index or by name."""
        return self._handle.program

    @program.setter
    def program(self, value: Union[int, str]) -> None:
        if isinstance(value, str):
            names = self.programs
            if value not in names:
                raise RefusedValueError(f"no program named {value!r} (the programs: {names})")
            value = names.index(value)
        self._handle.program = int(value)

    def load_preset(self, path: Union[str, "os.PathLike[str]"], *, force: bool = False) -> None:
        """Loads a preset file: a program (.fxp) into the current program, or
        a bank (.fxb) into the programs from the first (its current program
        then selected), whichever the file holds. `parameters` and `program`
        show the loaded values at once.

        Raises RefusedPresetError, the plug-in unchanged, for a file it does not
        take: not whole and consistent, a parameter count that is not its own,
        more programs than it has, a state block it does not declare, or made
        for another plug-in identifier (unless `force`, for a plug-in whose
        identifier was renamed). A file that cannot be read raises PluginError."""
        self._handle.load_preset(os.fsencode(path), bool(force))

    def save_preset(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the current program as a preset file (.fxp), replacing any
        file there; written whole or not at all. Raises PluginError."""
        self._handle.save_preset(os.fsencode(path))

    def save_bank(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes every program as a bank file (.fxb), replacing any file
        there; written whole or not at all. Raises PluginError."""
        self._handle.save_bank(os.fsencode(path))

    def reset(self) -> None:
        """Clears what the plug-in holds of the audio so far (delay lines,
        envelopes, levels) and moves the song position back to its start."""
        self._handle.reset()

    def __call__(self, audio: Optional[np.ndarray] = None, sample_rate: Optional[float] = None, *,
                 midi: Optional[MidiInput] = None, automation: Optional[Automation] = None,
                 reset: bool = True, tail: float = 0.0, duration: Optional[float] = None,
                 tempo: float = 120.0, start_beat: float = 0.0) -> np.ndarray:
        """The output (float32, (outputs, frames)) for `audio` ((channels,
        frames), or None with `duration` seconds for an instrument). See
        `process`."""
        return self._run(audio, sample_rate, midi, automation, reset, tail, duration, tempo,
                         start_beat, False).audio

    def process(self, audio: Optional[np.ndarray] = None, sample_rate: Optional[float] = None, *,
                midi: Optional[MidiInput] = None, automation: Optional[Automation] = None,
                reset: bool = True, tail: float = 0.0, duration: Optional[float] = None,
                tempo: float = 120.0, start_beat: float = 0.0) -> ProcessResult:
        """Plays `audio` through the plug-in as `plughost render` plays a file.

        audio: (channels, frames), or 1-D for mono; float32 C-contiguous arrays
          are read in place, others converted once. Channels reach the inputs by
          the tool's rule (one to one; mono feeds two inputs; several into one
          input are mixed down). None: silence for `duration` seconds (or up to
          the last MIDI message).
        sample_rate: the audio's rate; another than the plug-in's reopens it at
          that rate (its program and parameter values kept).
        midi: mido messages (their `time` in seconds from the start) or
          (bytes, seconds) pairs, each sent in the block where its frame falls.
        automation: {parameter: [(seconds, value), ...]}, values raw (0 to 1) or
          display texts; linear between the points, held outside them, set at
          each block's start (the tool's --set NAME=V1@T1,... rule).
        reset: clear the plug-in's state and start the song position (which the
          host advances with the frames played) from 0, as a render does;
          False: go on from the last call.
        tail: seconds of silence played after the audio, appended to the output.
        tempo, start_beat: the transport the plug-in reads, as the tool's
          --tempo (quarter notes per minute, 4 to 999) and --start-beat (the
          song position of the first frame in quarter notes) set it.

        The output lasts as long as the audio plus the tail; the plug-in's
        reported delay is made up for (the tool's default): the delay it
        reports after reset, and again after every block, so that one that
        grows while it plays drops that many more frames from then on (one
        that shrinks drops none back; should it grow in the tail, silence is
        played on until the output is full). The GIL is released while the
        plug-in plays."""
        return self._run(audio, sample_rate, midi, automation, reset, tail, duration, tempo,
                         start_beat, True)

    def _run(self, audio, sample_rate, midi, automation, reset, tail, duration, tempo,
             start_beat, keep_midi) -> ProcessResult:
        if sample_rate is not None and float(sample_rate) != self._handle.sample_rate:
            self._reopen(float(sample_rate))
        rate = self._handle.sample_rate
        if audio is not None:
            array = np.asarray(audio)
            if array.ndim == 1:
                array = array[np.newaxis, :]
            if array.ndim != 2:
                raise ValueError(f"audio must be (channels, frames), not of shape {array.shape}")
            array = np.ascontiguousarray(array, dtype=np.float32)
            frames = array.shape[1]
            if duration is not None:
                raise ValueError("give either audio or a duration, not both")
        else:
            array = None
            frames = None if duration is None else _frames(duration, rate, "duration")
        events = _midi_events(midi, rate)
        if frames is None:
            if not events:
                raise ValueError("without audio, give a duration (or MIDI to play)")
            frames = events[-1][0] + 1
        automated = [_plughost._Automated(*self._automation_points(key, points))
                     for key, points in (automation or {}).items()]
        out, sent = self._handle.render(array, frames, events, automated, bool(reset),
                                        _frames(tail, rate, "tail"), keep_midi, float(tempo),
                                        float(start_beat))
        return ProcessResult(out, [MidiMessage(f, f / rate, b) for f, b in sent], rate)

    def _automation_points(self, key, points) -> tuple:
        parameter = self.parameters[key]
        resolved = []
        for point in points:
            seconds, value = point
            if isinstance(value, str):
                value = self._raw_for_text(parameter, value)
            resolved.append((float(seconds), float(value)))
        return parameter.index, resolved

    def _raw_for_text(self, parameter: Parameter, text: str) -> float:
        before = parameter.raw
        parameter.text = text
        try:
            return parameter.raw
        finally:
            parameter.raw = before

    def _reopen(self, sample_rate: float) -> None:
        handle = self._handle
        fresh = _plughost._Plugin.open(handle.path, sample_rate, handle.block_size)
        if handle.program_count > 0:
            fresh.program = handle.program
        for i in range(handle.parameter_count):
            fresh.set_raw(i, handle.raw(i))
        self._handle = fresh

    def __repr__(self) -> str:
        return (f"<plughost.Plugin {self.name!r} ({self.id}) {self.inputs} in, {self.outputs} out,"
                f" {len(self.parameters)} parameters, at {self.sample_rate:g} Hz>")


def _frames(seconds: float, rate: float, what: str) -> int:
    seconds = float(seconds)
    if not (seconds >= 0 and math.isfinite(seconds)):
        raise ValueError(f"the {what} must be seconds from 0, not {seconds!r}")
    return int(math.floor(seconds * rate + 0.5))


def _midi_events(midi: Optional[MidiInput], rate: float) -> list:
    """(frame, bytes) in time order (stable) from mido messages or pairs."""
    if midi is None:
        return []
    events = []
    for item in midi:
        if hasattr(item, "bytes") and hasattr(item, "time"):
            if getattr(item, "is_meta", False):
                continue
            data, seconds = bytes(item.bytes()), item.time
        else:
            data, seconds = item
            data = bytes(data)
        if not 1 <= len(data) <= 3:
            raise RefusedValueError(
                f"MIDI message {data.hex(' ')}: only short messages (1 to 3 bytes) are sent")
        events.append((_frames(seconds, rate, "MIDI time"), data))
    events.sort(key=lambda event: event[0])
    return events


class Chain:
    """Plug-ins in series: each one's audio and the MIDI it sent go into the
    next (channels adapted by the tool's rule). Called like a Plugin."""

    def __init__(self, plugins: Sequence[Plugin]):
        self.plugins = list(plugins)
        if not self.plugins:
            raise ValueError("a Chain needs at least one plug-in")

    def process(self, audio: Optional[np.ndarray] = None, sample_rate: Optional[float] = None, *,
                midi: Optional[MidiInput] = None, reset: bool = True, tail: float = 0.0,
                duration: Optional[float] = None, tempo: float = 120.0,
                start_beat: float = 0.0) -> ProcessResult:
        result = None
        for plugin in self.plugins:
            if result is None:
                result = plugin.process(audio, sample_rate, midi=midi, reset=reset, tail=tail,
                                        duration=duration, tempo=tempo, start_beat=start_beat)
            else:
                passed = [(m.bytes, m.seconds) for m in result.midi]
                result = plugin.process(result.audio, result.sample_rate, midi=passed,
                                        reset=reset, tempo=tempo, start_beat=start_beat)
        return result

    def __call__(self, *args, **kwargs) -> np.ndarray:
        return self.process(*args, **kwargs).audio


@dataclass
class ScanEntry:
    """A library a scan found: what it says of itself, or `error`."""
    path: str
    error: str
    name: str
    vendor: str
    product: str
    id: str
    version: int
    inputs: int
    outputs: int
    is_instrument: bool
    accepts_midi: bool

    @property
    def ok(self) -> bool:
        return not self.error


def _program() -> str:
    if not program:
        raise PluginError("plughost.program is not set: validate and scan need the plughost "
                          "program to run their probes in")
    return program


def scan(folders: Optional[Sequence[str]] = None, *, timeout: float = 10.0,
         jobs: int = 2, rescan: bool = False) -> list:
    """The plug-in libraries in `folders` and their subfolders (None: the
    plug-in folders and `program`'s), each probed in a process of its own
    (`plughost list`). A library the scan cache holds unchanged is not probed
    again unless `rescan` (`plughost list --rescan`)."""
    chosen = list(folders) if folders is not None else []
    if folders is None:
        chosen = list(_plughost.plugin_folders())
        if program:
            chosen += [os.path.dirname(program)]
        chosen = [f for f in chosen if os.path.isdir(f)]
    return [ScanEntry(**entry) for entry in _plughost.scan(chosen, _program(), timeout, jobs, rescan)]


@dataclass
class TestResult:
    """One validator test's outcome."""
    __test__ = False  # not a pytest class
    name: str
    level: int
    status: str  # "pass", "fail", "warn", "skip", "crashed", "timed out"
    details: list
    measurements: list
    last_step: str
    seconds: float
    repeat: str  # the command that repeats a failed test


@dataclass
class ValidationReport:
    """What `plughost validate` reports: each test run and the counts."""
    plugin: str
    path: str
    seed: int
    level: int
    tests: list = field(default_factory=list)
    passed: int = 0
    failed: int = 0
    warnings: int = 0
    skipped: int = 0
    ok: bool = True


def validate(path_or_name: str, level: int = 5, seed: Optional[int] = None, *, only: str = "",
             skip: str = "", timeout: float = 30.0) -> ValidationReport:
    """Runs the validator's tests of `level` and below on a plug-in, each in a
    process of its own (`plughost validate`)."""
    try:
        path = find(path_or_name)
    except PluginNotFoundError:
        path = path_or_name
    report = _plughost.validate(path, _program(), level, seed, only, skip, timeout)
    report["tests"] = [TestResult(**test) for test in report["tests"]]
    return ValidationReport(**report)
