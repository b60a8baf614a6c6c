"""Renders of files as data: `RenderJob` (one input through a chain into one
output) and `jobs_for` (a data set's jobs with parameters drawn from ranges).

A job is a small picklable description; it runs the same in this process, in
a process pool, through the plughost program in a child process
(`run(isolated=True)`) or on a Dask worker (`plughost.dask.render_many`), and
gives the same bytes each way. Outputs are written under a temporary name
beside them and renamed when complete, so a job that runs twice or is killed
half-way never leaves a partial or doubled file.
"""
from __future__ import annotations

import hashlib
import json
import math
import os
import random
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from . import _plughost

#: A parameter's value in a chain: display text (as --set takes it, "raw:V"
#: included), a number or {"raw": V} for the raw value (0 to 1), or a list of
#: (seconds, value) points for automation (linear between them).
Value = Union[str, float, Mapping[str, float], Sequence[Tuple[float, Any]]]
#: One plug-in of a chain: (path or name, {parameter: value}), optionally with
#: a third item {"program": N, "preset": PATH, "force": bool}.
Link = Union[str, Tuple[str, Mapping[str, Value]], Tuple[str, Mapping[str, Value], Mapping[str, Any]]]

_LINK_KEYS = ("program", "preset", "force")


def _raw_text(value: float) -> str:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"a raw value must be a finite number, not {value!r}")
    return "raw:" + repr(value)


def _value_text(value: Value) -> str:
    """A chain value as the text --set takes."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        raise TypeError("a parameter value is text, a raw number or {'raw': V}, not a bool")
    if isinstance(value, (int, float)):
        return _raw_text(value)
    if isinstance(value, Mapping):
        if set(value) != {"raw"}:
            raise ValueError(f"the raw form of a value is {{'raw': V}}, not {dict(value)!r}")
        return _raw_text(value["raw"])
    points = list(value)
    if not points:
        raise ValueError("automation needs at least one (seconds, value) point")
    parts = []
    for seconds, point in points:
        seconds = float(seconds)
        if not (seconds >= 0 and math.isfinite(seconds)):
            raise ValueError(f"an automation time must be seconds from 0, not {seconds!r}")
        parts.append(f"{_value_text(point)}@{seconds!r}")
    return ",".join(parts)


def _normalise_link(link: Link) -> tuple:
    if isinstance(link, str):
        return (link, {}, {})
    items = tuple(link)
    if len(items) not in (2, 3) or not isinstance(items[0], str):
        raise ValueError(f"a chain entry is (plugin, {{parameter: value}}[, options]), not {link!r}")
    extras = dict(items[2]) if len(items) == 3 else {}
    unknown = set(extras) - set(_LINK_KEYS)
    if unknown:
        raise ValueError(f"unknown plug-in options {sorted(unknown)} (known: {_LINK_KEYS})")
    if extras.get("preset"):
        extras["preset"] = os.path.abspath(os.fspath(extras["preset"]))
    return (items[0], dict(items[1] or {}), extras)


@dataclass
class RenderJob:
    """One file through a chain of plug-ins into one output.

    input, output: audio files (the output's type from its extension or
      `format`).
    chain: the plug-ins in order, each (path or name, {parameter: value}), or
      one such pair, or a bare plug-in. Values are display texts as `plughost
      render --set` takes them, raw values as a number or {"raw": V}, or
      automation as [(seconds, value), ...].
    automation: {parameter: [(seconds, value), ...]} for the first plug-in
      (the same as putting the points in its settings).
    preset, program: the first plug-in's preset file and program.
    block_size, tail ("auto" or seconds), tempo, start_beat, channels: the
      stream, as the tool's options of those names.
    format, sample_format ("default", "float", "pcm16", "pcm24", "pcm32"),
      quality: the output file.
    """

    input: str
    output: str
    chain: Any
    automation: Optional[Dict[str, Sequence[Tuple[float, Any]]]] = None
    preset: Optional[str] = None
    program: Optional[int] = None
    block_size: int = 512
    tail: Optional[Union[str, float]] = None
    tempo: Optional[float] = None
    start_beat: float = 0.0
    channels: Optional[str] = None
    format: str = ""
    sample_format: str = "default"
    quality: Optional[float] = None

    def __post_init__(self) -> None:
        self.input = os.fspath(self.input)
        self.output = os.fspath(self.output)
        chain = self.chain
        if isinstance(chain, str) or (isinstance(chain, tuple) and chain and
                                      isinstance(chain[0], str)):
            chain = [chain]
        self.chain = [_normalise_link(link) for link in chain]
        if not self.chain:
            raise ValueError("a RenderJob needs at least one plug-in")
        if self.preset is not None:
            self.preset = os.path.abspath(os.fspath(self.preset))
        if int(self.block_size) < 1:
            raise ValueError(f"the block size must be at least 1, not {self.block_size!r}")

    # The chain file.
    def chain_document(self, resolve: bool = False) -> dict:
        """The job's plug-ins and stream options as a chain file's JSON
        object. `resolve`: bare plug-in names replaced by the files they find
        here (as the tool finds them)."""
        from . import find

        plugins = []
        for i, (plugin, settings, extras) in enumerate(self.chain):
            entry: Dict[str, Any] = {"plugin": find(plugin) if resolve else plugin}
            texts = [f"{name}={_value_text(value)}" for name, value in settings.items()]
            extras = dict(extras)
            if i == 0:
                both = set(settings) & set(self.automation or {})
                if both:
                    raise ValueError(f"{sorted(both)} both set and automated: give one")
                texts += [f"{name}={_value_text(points)}"
                          for name, points in (self.automation or {}).items()]
                if self.program is not None:
                    extras["program"] = self.program
                if self.preset is not None:
                    extras["preset"] = self.preset
            if texts:
                entry["set"] = texts
            entry.update(extras)
            plugins.append(entry)
        document: Dict[str, Any] = {"plughostChain": 1, "plugins": plugins,
                                    "block": int(self.block_size), "startBeat": float(self.start_beat)}
        if self.tail is not None:
            document["tail"] = str(self.tail)
        if self.tempo is not None:
            document["tempo"] = float(self.tempo)
        if self.channels:
            document["channels"] = str(self.channels)
        return document

    def to_chain_file(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the job's chain as a chain file (`plughost render --chain
        FILE`), as the engine writes them: whole or not at all. Raises
        PluginError for what the engine refuses."""
        with _TemporaryChain(self.chain_document()) as chain_path:
            _plughost.save_chain_file(chain_path, os.fspath(path))

    @classmethod
    def from_chain_file(cls, path: Union[str, "os.PathLike[str]"], input: str, output: str,
                        **options: Any) -> "RenderJob":
        """A job rendering `input` into `output` through the chain file at
        `path` (read and checked by the engine; PluginError naming the fault).
        `options` are the output's (format, sample_format, quality)."""
        document = json.loads(_plughost.read_chain_file(os.fspath(path)))
        chain = []
        for entry in document["plugins"]:
            settings = entry.get("set") or {}
            if isinstance(settings, list):
                settings = dict(text.split("=", 1) for text in settings)
            settings = {name: (value if isinstance(value, (str, Mapping)) else str(value))
                        for name, value in settings.items()}
            extras = {key: entry[key] for key in _LINK_KEYS if entry.get(key) is not None}
            if extras.get("program") == -1:
                del extras["program"]
            chain.append((entry["plugin"], settings, extras))
        stream = {"block_size": document.get("block", 512), "start_beat": document.get("startBeat", 0.0)}
        if document.get("tail") is not None:
            stream["tail"] = document["tail"]
        if document.get("tempo") is not None:
            stream["tempo"] = document["tempo"]
        if document.get("channels"):
            stream["channels"] = document["channels"]
        stream.update(options)
        return cls(input, output, chain, **stream)

    # Running.
    def run(self, isolated: bool = False, timeout: Optional[float] = None) -> dict:
        """Renders the job; never raises for a failed file.

        isolated: run it through the plughost program (`plughost.program`) in
          a child process, so that a plug-in that crashes or hangs costs this
          file, not this process; `timeout` seconds (None: no limit) then
          stops it. In-process (the default), a plug-in that crashes takes
          the interpreter with it.

        Returns {"input", "output", "seconds", "peak", "events", "error"}:
        `error` None on success, else the one-line reason (nothing written
        then); "render" holds the tool's whole --json object."""
        started = time.monotonic()
        row: Dict[str, Any] = {"input": self.input, "output": self.output, "seconds": 0.0,
                               "peak": None, "events": None, "error": None, "render": None}
        try:
            with _TemporaryChain(self.chain_document(resolve=True)) as chain_path:
                if isolated:
                    report = self._run_child(chain_path, timeout)
                else:
                    report = json.loads(_plughost.render_file(
                        chain_path, self.input, self.output, self.format, self.sample_format,
                        -1.0 if self.quality is None else float(self.quality), False))
        except (_plughost.PluginError, ValueError, TypeError, OSError) as error:
            row["error"] = str(error) or type(error).__name__
        else:
            row["render"] = report
            row["events"] = report.get("eventsSent")
            row["peak"] = max((o["peak"] for o in report.get("outputs", [])), default=0.0)
        row["seconds"] = time.monotonic() - started
        return row

    def _run_child(self, chain_path: str, timeout: Optional[float]) -> dict:
        from . import _program

        command = [_program(), "render", "--chain", chain_path, self.input, "-o", self.output,
                   "--json", "-q", "--sample-format", self.sample_format]
        if self.format:
            command += ["--format", self.format]
        if self.quality is not None:
            command += ["--quality", repr(float(self.quality))]
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise _plughost.PluginError(f"timed out after {timeout:g} s (the render was stopped)")
        if done.returncode < 0:
            try:
                name = signal.Signals(-done.returncode).name
            except ValueError:
                name = f"signal {-done.returncode}"
            last = done.stderr.strip().splitlines()[-1:] or [""]
            raise _plughost.PluginError(f"the render crashed ({name}) {last[0]}".strip())
        if done.returncode != 0:
            lines = done.stderr.strip().splitlines()
            message = lines[-1] if lines else f"plughost exited with status {done.returncode}"
            raise _plughost.PluginError(message.removeprefix("plughost: error: "))
        return json.loads(done.stdout.strip().splitlines()[-1])


class _TemporaryChain:
    """A chain document in a temporary file, removed afterwards."""

    def __init__(self, document: dict):
        self._document = document
        self._path = ""

    def __enter__(self) -> str:
        handle, self._path = tempfile.mkstemp(prefix="plughost-chain-", suffix=".json")
        with os.fdopen(handle, "w") as f:
            json.dump(self._document, f)
        return self._path

    def __exit__(self, *exc) -> None:
        try:
            os.unlink(self._path)
        except FileNotFoundError:
            pass


def file_seed(seed: int, path: str) -> int:
    """The seed of one file of a data set: from `seed` and the file's name
    (not its folder, not its place in the list), so that adding or removing
    files changes nothing for the others."""
    digest = hashlib.sha256(f"{int(seed)}\0{os.path.basename(os.fspath(path))}".encode()).digest()
    return int.from_bytes(digest[:8], "little")


def draw_parameters(ranges: Mapping[str, Any], seed: int) -> Dict[str, Any]:
    """Parameter values drawn from `ranges` with `seed`: (low, high) raw
    values give {"raw": v} uniform in [low, high]; a list of display texts
    gives one of them. Parameters are drawn in the order of their names."""
    rng = random.Random(seed)
    drawn: Dict[str, Any] = {}
    for name in sorted(ranges):
        choice = ranges[name]
        if isinstance(choice, tuple) and len(choice) == 2 and \
                all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in choice):
            low, high = float(choice[0]), float(choice[1])
            if not (0.0 <= low <= high <= 1.0):
                raise ValueError(f"{name}: a raw range is (low, high) within 0 to 1, not {choice!r}")
            drawn[name] = {"raw": rng.uniform(low, high)}
        elif isinstance(choice, list) and choice and all(isinstance(v, str) for v in choice):
            drawn[name] = rng.choice(choice)
        else:
            raise ValueError(f"{name}: a range is (low, high) raw values or a list of display "
                             f"texts, not {choice!r}")
    return drawn


def jobs_for(files: Sequence[Union[str, "os.PathLike[str]"]], plugin: str,
             ranges: Mapping[str, Any], seed: int, out_dir: Union[str, "os.PathLike[str]"],
             *, extension: str = ".wav", write_parameters: bool = True,
             **options: Any) -> List[RenderJob]:
    """A data set's jobs: each file through `plugin` with parameters drawn
    from `ranges` ({parameter: (low, high)} raw, or {parameter: [texts]})
    with a seed per file (`file_seed(seed, file)`), into `out_dir` under the
    file's name. The same seed gives the same jobs; adding files leaves the
    others' parameters as they were. Unless `write_parameters` is False, each
    job's parameters are written beside its output as NAME.json (seed,
    input, plug-in, parameters); the folder is made when missing. `options`
    go to every RenderJob."""
    out_dir = os.fspath(out_dir)
    if write_parameters:
        os.makedirs(out_dir, exist_ok=True)
    jobs = []
    names = set()
    for file in files:
        file = os.fspath(file)
        stem = os.path.splitext(os.path.basename(file))[0]
        if stem in names:
            raise ValueError(f"two inputs are named {stem!r}: their outputs would collide")
        names.add(stem)
        per_file = file_seed(seed, file)
        parameters = draw_parameters(ranges, per_file)
        output = os.path.join(out_dir, stem + extension)
        job = RenderJob(file, output, [(plugin, parameters)], **options)
        if write_parameters:
            _write_whole(os.path.join(out_dir, stem + ".json"),
                         json.dumps({"input": file, "plugin": plugin, "seed": seed,
                                     "fileSeed": per_file, "parameters": parameters},
                                    indent=1, sort_keys=True) + "\n")
        jobs.append(job)
    return jobs


def _write_whole(path: str, text: str) -> None:
    handle, temporary = tempfile.mkstemp(prefix=".", suffix=".tmp", dir=os.path.dirname(path) or ".")
    try:
        with os.fdopen(handle, "w") as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
