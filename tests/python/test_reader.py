"""ombrel_results against the CLI's own exports of the same files."""

import hashlib
import os
import sqlite3

import numpy as np
import pandas
import pytest

import ombrel_results
from conftest import ombrel


def path(runs, name):
    return os.path.join(runs, name)


def cli_long(runs, results):
    out = path(runs, os.path.basename(results) + ".long.tsv")
    ombrel("results", "export", results, "--format", "long", "-o", out)
    table = pandas.read_csv(out, sep="\t", comment="#")
    # The CLI's captions carry their units: "ExWl [nm]" is the reader's "ExWl".
    return table.rename(columns=lambda c: c.split(" [")[0])


@pytest.mark.parametrize("name", ["spectral.sqlite", "intensity.sqlite"])
def test_long_table_equals_the_cli_export(runs, name):
    results = path(runs, name)
    with ombrel_results.open(results) as r:
        mine = r.long()
        bare = r.long(frame=False)
    theirs = cli_long(runs, results)
    assert list(mine.columns) == list(theirs.columns)
    assert len(mine) == len(theirs) > 0
    for c in mine.columns:
        if mine[c].dtype == object:
            assert list(mine[c].astype(str)) == list(theirs[c].astype(str)), c
        else:
            np.testing.assert_array_equal(mine[c].to_numpy(float), theirs[c].to_numpy(float), err_msg=c)
    # Without pandas: the same columns as numpy arrays.
    assert list(bare) == list(mine.columns)
    np.testing.assert_array_equal(bare[mine.columns[-1]], mine[mine.columns[-1]].to_numpy())


def test_intensity_long_table_carries_the_measured_temperature(runs):
    with ombrel_results.open(path(runs, "intensity.sqlite")) as r:
        t = r.long()
        assert r.units["Temp"] == "\u00b0C" and r.units["Temp_set"] == "\u00b0C"
    assert list(t["Temp_set"][:3]) == [15, 25, 30]
    assert np.all(np.abs(t["Temp"] - t["Temp_set"]) < 0.2)
    assert np.all(t["Temp"] != t["Temp_set"]), "measured, not the set point"
    assert list(t["EmFilter"][:3]) == ["Open", "BP450", "Open"]


def test_eem_equals_the_cli_matrix(runs):
    results = path(runs, "spectral.sqlite")
    for position in (1, 2):
        out = path(runs, f"eem{position}.csv")
        ombrel("results", "export", results, "--sample", position, "--format", "eem", "-o", out)
        text = np.genfromtxt(out, delimiter=",")
        with ombrel_results.open(results) as r:
            ex, em, m = r.eem(r.samples[position - 1]["no"])
        np.testing.assert_array_equal(ex, text[0, 1:])
        np.testing.assert_array_equal(em, text[1:, 0])
        np.testing.assert_array_equal(m, text[1:, 1:])
        assert m.shape == (61, 3)


def test_samples_method_and_corrections(runs):
    with ombrel_results.open(path(runs, "spectral.sqlite")) as r:
        assert [(s["position"], s["no"], s["name"], s["restype"], s["outcome"]) for s in r.samples] == [
            (1, 1, "Quinine", 1, "completed"), (2, 2, "Half", 1, "completed")]
        assert r.samples[0]["concentration"] == 100.0
        assert r.samples[0]["started"] <= r.samples[0]["ended"]
        assert r.method["moduleTag"] == "Ombrel3D"
        assert r.param("WLStep") == 2
        assert r.instrument["InstID"] == "SIM-0001"
        assert [c["name"] for c in r.corrections] == ["EMCorrID"]
        with pytest.raises(KeyError, match="no sample number 9"):
            r.eem(9)
    with ombrel_results.open(path(runs, "intensity.sqlite")) as r:
        with pytest.raises(ValueError, match="intensity results"):
            r.eem(1)


def test_opens_read_only_and_refuses_what_is_not_a_results_file(runs, tmp_path):
    results = path(runs, "spectral.sqlite")
    before = hashlib.sha256(open(results, "rb").read()).hexdigest()
    with ombrel_results.open(results) as r:
        r.long()
        with pytest.raises(sqlite3.OperationalError):
            r._db.execute("DELETE FROM vals")
    assert hashlib.sha256(open(results, "rb").read()).hexdigest() == before

    with pytest.raises(FileNotFoundError, match="no such results file"):
        ombrel_results.open(tmp_path / "none.sqlite")
    (tmp_path / "text.sqlite").write_text("not a database")
    with pytest.raises(ombrel_results.ResultsFileError, match="not a results file"):
        ombrel_results.open(tmp_path / "text.sqlite")
    other = sqlite3.connect(tmp_path / "other.sqlite")
    other.execute("CREATE TABLE t(x)")
    other.commit()
    other.close()
    with pytest.raises(ombrel_results.ResultsFileError, match="another program"):
        ombrel_results.open(tmp_path / "other.sqlite")


def test_a_missing_point_ends_its_curve_as_in_the_cli(runs, tmp_path):
    # A file whose entry 2 of sample 1 lacks point 10: both readers end that spectrum at point 9.
    holed = str(tmp_path / "holed.sqlite")
    src = sqlite3.connect(f"file:{path(runs, 'spectral.sqlite')}?mode=ro", uri=True)
    dst = sqlite3.connect(holed)
    src.backup(dst)
    src.close()
    sid = dst.execute("SELECT id FROM samples WHERE sample_no = 1").fetchone()[0]
    dst.execute("DELETE FROM vals WHERE key = ?", ((((sid << 7 | 1) << 16 | 2) << 20) | 10,))
    dst.commit()
    dst.close()
    with ombrel_results.open(holed) as r:
        mine = r.long()
        ex, em, m = r.eem(1)
    theirs = cli_long(runs, holed)
    assert len(mine) == len(theirs) == 2 * 3 * 61 - (61 - 9)
    np.testing.assert_array_equal(mine["Int"].to_numpy(float), theirs["Int"].to_numpy(float))
    assert np.isnan(m[9:, 1]).all() and not np.isnan(m[:9, 1]).any()
