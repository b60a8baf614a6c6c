"""Render jobs as data: the same job in this process, through the plughost
program in a child process and from its chain file gives the same bytes as
`plughost render --chain`; failures are rows; the sampler redraws nothing."""
import json
import os
import pickle
import shutil
import subprocess

import numpy as np
import pytest

import plughost
from conftest import fixture_plugin, write_wav

RATE = 44100


@pytest.fixture
def clips(tmp_path):
    """Three short stereo clips of different noise (not whole blocks)."""
    paths = []
    for i in range(3):
        rng = np.random.default_rng(100 + i)
        audio = rng.uniform(-0.6, 0.6, (2, RATE // 2 + 37 * i)).astype(np.float32)
        audio[:, : RATE // 8] *= np.linspace(0, 1, RATE // 8, dtype=np.float32)
        path = tmp_path / f"clip{i}.wav"
        write_wav(path, audio)
        paths.append(str(path))
    return paths


JOBS = {
    "display text and raw": dict(chain=[("QERN", {"Controler": "Volume", "Gain": {"raw": 0.3}})]),
    "automation, pcm16": dict(chain="QERN", automation={"Gain": [(0, 0.1), (0.3, "6")]},
                              sample_format="pcm16"),
    "chain, block, tail": dict(chain=[("QERN", {"Gain": 0.8}),
                                      ("GAIN", {"attack": {"raw": 0.2}, "clock div": "2"})],
                               block_size=128, tail=0.25, tempo=140.0),
}


@pytest.mark.parametrize("case", sorted(JOBS))
def test_same_bytes_every_way(case, clips, tmp_path):
    """In-process, isolated, from the job's chain file, and the tool given
    that chain file: one file, byte for byte."""
    options = dict(JOBS[case])
    job = plughost.RenderJob(clips[1], str(tmp_path / "in-process.wav"), **options)
    job = pickle.loads(pickle.dumps(job))
    row = job.run()
    assert row["error"] is None, row["error"]
    assert row["peak"] > 0.01 and row["events"] >= 0 and row["seconds"] > 0

    isolated = plughost.RenderJob(clips[1], str(tmp_path / "isolated.wav"), **options)
    isolated_row = isolated.run(isolated=True, timeout=60)
    assert isolated_row["error"] is None, isolated_row["error"]
    assert isolated_row["peak"] == row["peak"] and isolated_row["events"] == row["events"]

    chain_file = tmp_path / "chain.json"
    job.to_chain_file(chain_file)
    rest = {k: v for k, v in options.items() if k in ("format", "sample_format", "quality")}
    reread = plughost.RenderJob.from_chain_file(chain_file, clips[1], str(tmp_path / "reread.wav"),
                                                **rest)
    assert reread.run()["error"] is None

    tool_args = [plughost.program, "render", "--chain", str(chain_file), clips[1], "-o",
                 str(tmp_path / "tool.wav"), "-q", "--sample-format", job.sample_format]
    done = subprocess.run(tool_args, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr

    expected = (tmp_path / "in-process.wav").read_bytes()
    for name in ("isolated.wav", "reread.wav", "tool.wav"):
        assert (tmp_path / name).read_bytes() == expected, name
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []


def test_failures_are_rows(clips, tmp_path):
    """A missing input, an unknown parameter and a plug-in that crashes (in a
    child process) each give an error row and write nothing."""
    crash = fixture_plugin("tool_crash_main")
    cases = [
        (plughost.RenderJob(str(tmp_path / "missing.wav"), str(tmp_path / "a.wav"), "QERN"), False,
         "missing.wav"),
        (plughost.RenderJob(clips[0], str(tmp_path / "b.wav"), [("QERN", {"nonesuch": "1"})]),
         False, "nonesuch"),
        (plughost.RenderJob(clips[0], str(tmp_path / "c.wav"), crash), True, "crashed"),
        (plughost.RenderJob(str(tmp_path / "missing.wav"), str(tmp_path / "d.wav"), "QERN"), True,
         "missing.wav"),
    ]
    for job, isolated, words in cases:
        row = job.run(isolated=isolated, timeout=30)
        assert row["error"] and words in row["error"], (job, row["error"])
        assert row["peak"] is None and not os.path.exists(job.output)
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(c) for c in clips)


@pytest.mark.parametrize("chain, options, error", [
    ([], {}, "at least one plug-in"),
    ([("QERN", {"Gain": {"rawish": 1}})], {}, "raw form"),
    ([("QERN", {"Gain": float("nan")})], {}, "finite"),
    ([("QERN", {}, {"colour": 1})], {}, "unknown plug-in options"),
    ("QERN", {"block_size": 0}, "block size"),
])
def test_refused_jobs(chain, options, error):
    with pytest.raises(ValueError, match=error):
        plughost.RenderJob("in.wav", "out.wav", chain, **options).chain_document()


def test_set_and_automated_refused(clips, tmp_path):
    job = plughost.RenderJob(clips[0], str(tmp_path / "o.wav"), [("QERN", {"Gain": 0.5})],
                             automation={"Gain": [(0, 0.1)]})
    row = job.run()
    assert "both set and automated" in row["error"] and not os.path.exists(job.output)


RANGES = {"Gain": (0.2, 0.9), "Controler": ["Volume", "Pan", "Expression"]}


def rendered(jobs):
    rows = [job.run() for job in jobs]
    assert all(row["error"] is None for row in rows), rows
    return {os.path.basename(j.output): open(j.output, "rb").read() for j in jobs}


def test_sampler_reproducible_and_extensible(clips, tmp_path):
    """The same seed gives the same parameters and bytes in another folder;
    adding a file redraws nothing for the others; another seed draws anew."""
    first = plughost.jobs_for(clips[:2], "QERN", RANGES, 7, tmp_path / "a")
    again = plughost.jobs_for(clips[:2], "QERN", RANGES, 7, tmp_path / "b")
    more = plughost.jobs_for(list(reversed(clips)), "QERN", RANGES, 7, tmp_path / "c")
    other = plughost.jobs_for(clips[:2], "QERN", RANGES, 8, tmp_path / "d")

    assert [j.chain for j in first] == [j.chain for j in again]
    by_input = {j.input: j.chain for j in more}
    assert all(by_input[j.input] == j.chain for j in first)
    assert [j.chain for j in first] != [j.chain for j in other]
    for job in first:
        (plugin, parameters, _), = job.chain
        assert plugin == "QERN" and parameters["Controler"] in RANGES["Controler"]
        assert 0.2 <= parameters["Gain"]["raw"] <= 0.9
        saved = json.loads(open(os.path.splitext(job.output)[0] + ".json").read())
        assert saved["parameters"] == parameters and saved["seed"] == 7
        assert saved["input"] == job.input

    assert rendered(first) == rendered(again)
    assert {k: v for k, v in rendered(more).items() if k in rendered(first)} == rendered(first)


@pytest.mark.parametrize("ranges, error", [
    ({"Gain": (0.5, 0.2)}, "within 0 to 1"),
    ({"Gain": (0.0, 1.5)}, "within 0 to 1"),
    ({"Gain": []}, "a range is"),
    ({"Gain": "Volume"}, "a range is"),
])
def test_sampler_refuses_ranges(ranges, error, tmp_path):
    with pytest.raises(ValueError, match=error):
        plughost.jobs_for(["x.wav"], "QERN", ranges, 1, tmp_path)


def test_sampler_refuses_colliding_names(tmp_path):
    with pytest.raises(ValueError, match="named 'x'"):
        plughost.jobs_for(["a/x.wav", "b/x.flac"], "QERN", RANGES, 1, tmp_path)


def test_parallel_spreads_renders(clips, tmp_path):
    """GNU parallel over two local sshlogins (-S : twice is one host here,
    so two slots each): one JSON line per file, and the joblog records a
    non-zero exit for the file that fails and zero for the others."""
    parallel = shutil.which("parallel")
    if parallel is None:
        pytest.skip("GNU parallel is not installed (Debian: parallel)")
    out = tmp_path / "out"
    out.mkdir()
    inputs = clips + [str(tmp_path / "missing.wav")]
    joblog = tmp_path / "joblog.tsv"
    done = subprocess.run(
        [parallel, "--will-cite", "-S", "2/:", "--joblog", str(joblog), "--halt", "never",
         plughost.program, "render", "QERN", "{}", "-o", str(out / "{/.}.wav"), "--json", "-q",
         ":::", *inputs], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr  # parallel's exit: the number of failed jobs
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert sorted(line["input"] for line in lines) == sorted(clips)
    rows = [line.split("\t") for line in joblog.read_text().splitlines()]
    header, rows = rows[0], rows[1:]
    words = [row[header.index("Command")].split() for row in rows]
    status = {w[w.index("QERN") + 1]: int(row[header.index("Exitval")]) for w, row in zip(words, rows)}
    assert status == {**{c: 0 for c in clips}, inputs[-1]: 1}
    assert sorted(os.listdir(out)) == ["clip0.wav", "clip1.wav", "clip2.wav"]
    job = plughost.RenderJob(clips[2], str(tmp_path / "ref.wav"), "QERN")
    assert job.run()["error"] is None
    assert (out / "clip2.wav").read_bytes() == (tmp_path / "ref.wav").read_bytes()
