"""Presets from Python: QERN's program (.fxp) and bank (.fxb) files saved,
loaded into a fresh instance and saved again, and files it refuses."""
import os
import pathlib
import struct

import numpy as np
import pytest

import plughost

RATE = 44100


def qern_set_apart():
    """QERN on program 2 with settings that are not its defaults, and program
    1 set apart too (a bank must carry both)."""
    qern = plughost.load("QERN")
    qern.program = 1
    qern.parameters["Gain"] = 0.7
    qern.program = 2
    qern.parameters["Controler"] = "Volume"
    qern.parameters["Gain"] = 0.3
    return qern


def settings(plugin):
    """Every program's raw values, then the current program (selected back)."""
    current = plugin.program
    values = []
    for program in range(len(plugin.programs)):
        plugin.program = program
        values.append([parameter.raw for parameter in plugin.parameters.values()])
    plugin.program = current
    return values, current


@pytest.mark.parametrize("kind, path_type", [("preset", pathlib.Path), ("bank", str),
                                             ("bank", os.fsencode)])
def test_saved_loaded_fresh_and_saved_again_gives_the_same_bytes_and_sound(
        tmp_path, signal, kind, path_type):
    qern = qern_set_apart()
    first, second = tmp_path / f"first.{kind}", tmp_path / f"second.{kind}"
    getattr(qern, f"save_{kind}")(path_type(str(first)))

    fresh = plughost.load("QERN")
    parameters = fresh.parameters  # taken before the load: it shows the values loaded
    assert parameters["Controler"].text != "Volume"
    fresh.load_preset(path_type(str(first)))
    assert parameters["Controler"].text == "Volume"
    assert parameters["Gain"].raw == pytest.approx(0.3)
    getattr(fresh, f"save_{kind}")(path_type(str(second)))
    assert second.read_bytes() == first.read_bytes()

    mine, theirs = fresh.process(signal, RATE), qern.process(signal, RATE)
    assert np.array_equal(mine.audio, theirs.audio)
    assert [(m.frame, m.bytes) for m in mine.midi] == [(m.frame, m.bytes) for m in theirs.midi]
    if kind == "bank":  # every program, and the current one, came across
        assert settings(fresh) == settings(qern)
        assert fresh.program == 2
    else:  # a program goes to the current program only
        assert fresh.program == 0
        fresh.program = 1
        assert fresh.parameters["Gain"].raw != pytest.approx(0.7)


def patched(data, offset, replacement):
    return data[:offset] + replacement + data[offset + len(replacement):]


def sized(record):
    """A record with its size field (what follows it) made to agree again."""
    return patched(record, 4, struct.pack(">i", len(record) - 8))


# The layout: a program is 'CcnK', its size, 'FxCk', version, identifier at
# 16, plug-in version, parameter count at 24, a 28-byte name, then the
# values from 56; a bank has its program count at 24 and its programs from 156.
# (what, the file from QERN's saved program and bank, words of the reason)
HOSTILE = [
    ("cut short", lambda fxp, fxb: sized(fxp[:40]), "cut short"),
    ("not a preset", lambda fxp, fxb: b"RIFF" + fxp[4:], "CcnK"),
    ("a size that is not its length", lambda fxp, fxb: patched(fxp, 4, struct.pack(">i", 9999)),
     "9999 bytes"),
    ("one parameter, QERN has two",
     lambda fxp, fxb: sized(patched(fxp, 24, struct.pack(">i", 1))[:-4]), "1 parameter"),
    ("17 programs, QERN has 16",
     lambda fxp, fxb: sized(patched(fxb, 24, struct.pack(">i", 17)) + fxb[156:156 + len(fxp)]),
     "17 programs"),
    ("made for another plug-in", lambda fxp, fxb: patched(fxp, 16, b"GAI2"), "GAI2"),
]


@pytest.mark.parametrize("what, make, words", HOSTILE, ids=[row[0] for row in HOSTILE])
def test_a_refused_file_leaves_the_plugin_as_it_was(tmp_path, what, make, words):
    qern = qern_set_apart()
    qern.save_preset(tmp_path / "qern.fxp")
    qern.save_bank(tmp_path / "qern.fxb")
    fxp, fxb = (tmp_path / "qern.fxp").read_bytes(), (tmp_path / "qern.fxb").read_bytes()
    hostile = tmp_path / "hostile.fxp"
    hostile.write_bytes(make(fxp, fxb))

    fresh = plughost.load("QERN")
    before = settings(fresh)
    with pytest.raises(plughost.RefusedPresetError, match=words) as refused:
        fresh.load_preset(hostile)
    assert isinstance(refused.value, plughost.PluginError)
    assert isinstance(refused.value, ValueError)
    assert str(hostile) in str(refused.value)
    assert settings(fresh) == before

    if what == "made for another plug-in":  # forced: taken as QERN's own
        fresh.load_preset(hostile, force=True)
        assert fresh.parameters["Controler"].text == "Volume"


def test_files_that_do_not_read_or_write_are_plain_failures(tmp_path):
    qern = plughost.load("QERN")
    before = settings(qern)
    (tmp_path / "folder.fxp").mkdir()
    for path, words in [(tmp_path / "absent.fxp", "cannot read"),
                        (tmp_path / "folder.fxp", "it is a folder")]:
        with pytest.raises(plughost.PluginError, match=words) as failed:
            qern.load_preset(path)
        assert not isinstance(failed.value, plughost.RefusedPresetError)
    assert settings(qern) == before

    nowhere = tmp_path / "no such folder" / "qern.fxb"
    with pytest.raises(plughost.PluginError, match="qern.fxb"):
        qern.save_bank(nowhere)
    assert not nowhere.parent.exists()
    with pytest.raises(TypeError):
        qern.save_preset(42)
