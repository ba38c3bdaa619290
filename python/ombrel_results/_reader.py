"""The reader behind ombrel_results.open; the file layout is docs/results-file.md."""

import json
import os
import sqlite3
import urllib.parse

import numpy as np

APPLICATION_ID = 0x6B785244
SCHEMA_VERSION = 2
POINT_BITS, ENTRY_BITS, VIDX_BITS = 20, 16, 7
REQUIRED_TABLES = {"container", "inst_props", "corrections", "samples", "vals"}


class ResultsFileError(ValueError):
    """The file is not a results file this reader can use; the text names the file and why."""


def open(path):  # noqa: A001 - the package's verb, as in ombrel_results.open(PATH)
    """Opens a results file read-only."""
    return ResultsFile(path)


def _cell(v):
    """A value of the method's JSON as Python: numbers, text, None; NaN and dates spelled out."""
    if isinstance(v, dict):
        if "number" in v:
            return float(v["number"].replace("Inf", "inf"))
        if "date" in v:
            return v["date"]
    return v


def _info(entries):
    """A list of {"desc", "value"} as {key: value}."""
    return {e["desc"]["key"]: _cell(e["value"]) for e in entries}


def _export_unit(unit):
    return "a.u." if unit == "#" else unit


def _number(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return np.nan


class ResultsFile:
    def __init__(self, path):
        self.path = os.fspath(path)
        if not os.path.isfile(self.path):
            raise FileNotFoundError(f"{self.path}: no such results file")
        uri = "file:" + urllib.parse.quote(os.path.abspath(self.path)) + "?mode=ro"
        try:
            self._db = sqlite3.connect(uri, uri=True)
            self._db.execute("PRAGMA query_only = 1")
            app = self._db.execute("PRAGMA application_id").fetchone()[0]
            version = self._db.execute("PRAGMA user_version").fetchone()[0]
            tables = {r[0] for r in self._db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        except sqlite3.DatabaseError as e:
            raise ResultsFileError(f"{self.path}: not a results file ({e})") from None
        if app != APPLICATION_ID:
            self._db.close()
            raise ResultsFileError(f"{self.path}: not a results file (an SQLite database of another program)")
        if version > SCHEMA_VERSION:
            self._db.close()
            raise ResultsFileError(f"{self.path}: written in schema version {version} by a later program; "
                                   f"this reader reads {SCHEMA_VERSION}")
        if not REQUIRED_TABLES <= tables:
            self._db.close()
            raise ResultsFileError(f"{self.path}: not a results file (no table {sorted(REQUIRED_TABLES - tables)[0]})")
        name, method, outcome, created = self._db.execute(
            "SELECT name, method, run_outcome, created FROM container WHERE id = 1").fetchone()
        self.name, self.outcome, self.created = name, outcome, created
        self.method = json.loads(method)
        # The parameters a run changes at every entry are kept apart and are the newer ones.
        if "method_params" in tables:
            row = self._db.execute("SELECT params FROM method_params WHERE id = 1").fetchone()
            if row:
                self.method["params"] = json.loads(row[0])
        self.corrections = [json.loads(r[0]) for r in
                            self._db.execute("SELECT curve FROM corrections ORDER BY idx")]
        self.instrument = {}
        row = self._db.execute("SELECT props FROM inst_props ORDER BY idx LIMIT 1").fetchone()
        if row:
            self.instrument = _info(json.loads(row[0]))
        self._ids = {}
        self.samples = []
        for rt, no, sid, sname, info, done in self._db.execute(
                "SELECT res_type, sample_no, id, name, info, done FROM samples ORDER BY res_type, sample_no"):
            values = _info(json.loads(info))
            self._ids[(rt, no)] = sid
            self.samples.append({
                "position": len(self.samples) + 1, "no": no, "name": sname, "restype": rt,
                "outcome": values.get("Outcome") or ("completed" if done else "incomplete"),
                "done": bool(done), "concentration": values.get("Concentration"),
                "started": values.get("Started"), "ended": values.get("Ended"),
            })

    # -- the method ------------------------------------------------------------------------
    @property
    def spectral(self):
        """True for the results of a spectral sweep (a wavelength table and an entry table)."""
        return len(self.method.get("tables", [])) >= 2

    def _table(self, index):
        tables = self.method.get("tables", [])
        return tables[index - 1] if len(tables) >= index else {"columns": [], "rows": []}

    @property
    def wavelengths(self):
        """The scan axis of a spectral result, nm."""
        return np.array([_number(_cell(r[0])) for r in self._table(1)["rows"]], dtype=float)

    @property
    def entries(self):
        """The entry table: [(key, unit, [value per entry]), ...]."""
        t = self._table(2 if self.spectral else 1)
        return [(c["key"], c.get("unit", ""), [_cell(r[k]) for r in t["rows"]]) for k, c in enumerate(t["columns"])]

    def param(self, key, default=None):
        for p in self.method.get("params", []):
            if p["desc"]["key"].lower() == key.lower():
                return _cell(p["value"])
        return default

    @property
    def results(self):
        """The result definitions: [(key, unit), ...] in value-index order."""
        return [(r["key"], r.get("unit", "")) for r in self.method.get("results", [])] or [("Int", "")]

    # -- values ----------------------------------------------------------------------------
    def _sample(self, sample_no, restype):
        found = [s for s in self.samples if s["no"] == sample_no and (restype is None or s["restype"] == restype)]
        if not found:
            raise KeyError(f"{self.path}: no sample number {sample_no}"
                           + ("" if restype is None else f" of result type {restype}"))
        if len(found) > 1:
            raise KeyError(f"{self.path}: sample number {sample_no} is there for result types "
                           f"{[s['restype'] for s in found]}: say which with restype=")
        return found[0]

    def values(self, sample_no, restype=None):
        """Every stored value of a sample as arrays: vidx (result definition, from 1), entry, point
        (from 1) and value (NaN for a stored NaN)."""
        s = self._sample(sample_no, restype)
        sid = self._ids[(s["restype"], s["no"])]
        lo = sid << (VIDX_BITS + ENTRY_BITS + POINT_BITS)
        rows = self._db.execute("SELECT key, value FROM vals WHERE key BETWEEN ? AND ? ORDER BY key",
                                (lo, lo + (1 << (VIDX_BITS + ENTRY_BITS + POINT_BITS)) - 1)).fetchall()
        keys = np.array([r[0] for r in rows], dtype=np.int64)
        vals = np.array([np.nan if r[1] is None else r[1] for r in rows], dtype=float)
        point = keys & ((1 << POINT_BITS) - 1)
        entry = (keys >> POINT_BITS) & ((1 << ENTRY_BITS) - 1)
        vidx = (keys >> (POINT_BITS + ENTRY_BITS)) & ((1 << VIDX_BITS) - 1)
        return {"vidx": vidx, "entry": entry, "point": point, "value": vals}

    def _curve_points(self, s):
        """The sample's values that belong to curves: for each value index and entry the points
        1, 2, ... up to the first one missing. Arrays vidx, entry, point, value in key order."""
        v = self.values(s["no"], s["restype"])
        keep = v["point"] >= 1
        vidx, entry, point, value = (v[k][keep] for k in ("vidx", "entry", "point", "value"))
        if not len(point):
            return vidx, entry, point, value
        group = (vidx << ENTRY_BITS) | entry
        starts = np.flatnonzero(np.r_[True, group[1:] != group[:-1]])
        rank = np.arange(len(group)) - np.repeat(starts, np.diff(np.r_[starts, len(group)]))
        # Points rise within a group, so the first gap ends the run of point == rank + 1.
        ok = point == rank + 1
        return vidx[ok], entry[ok], point[ok], value[ok]

    def eem(self, sample_no, restype=None):
        """ex, em, m of a sweep of ExWl with emission scans (or EmWl with excitation scans):
        both axes ascending, m[i, j] at emission em[i] and excitation ex[j], NaN where nothing
        was measured."""
        if not self.spectral:
            raise ValueError(f"{self.path}: intensity results hold no excitation-emission matrix")
        s = self._sample(sample_no, restype)
        emission_scans = str(self.param("ScanType", "Emission")).lower() != "excitation"
        fixed = "ExWl" if emission_scans else "EmWl"
        key, _, swept = self.entries[0] if self.entries else ("", "", [])
        if key.lower() != fixed.lower():
            raise ValueError(f"{self.path}: not an excitation-emission matrix: the method sweeps {key or 'nothing'}")
        wl = self.wavelengths
        swept = np.array([_number(v) for v in swept], dtype=float)
        m = np.full((len(wl), len(swept)), np.nan)
        vidx, entry, point, value = self._curve_points(s)
        on = (vidx == 1) & (entry >= 1) & (entry <= len(swept)) & (point <= len(wl))
        m[point[on] - 1, entry[on] - 1] = value[on]
        so, wo = np.argsort(swept, kind="stable"), np.argsort(wl, kind="stable")
        m = m[np.ix_(wo, so)]
        if emission_scans:
            return swept[so], wl[wo], m
        return wl[wo], swept[so], m.T

    @property
    def units(self):
        """The unit of each column of long(), as the CLI's exports write it ("a.u." for "#")."""
        u = {}
        for key, unit, _ in self.entries:
            if unit:
                u[self._swept_name(key)] = _export_unit(unit)
        if self.spectral:
            u["x"] = "nm"
        for key, unit in self.results:
            if unit:
                u[key] = _export_unit(unit)
        return u

    def _swept_name(self, key):
        # A swept Temp beside the measured Temp is the set point.
        return key + "_set" if any(key.lower() == r.lower() for r, _ in self.results) else key

    def long(self, frame=None):
        """One row per stored value point: sample_no, sample, restype, entry, the entry's swept
        values, x (the wavelength of a spectral result), then one column per result definition.
        A pandas DataFrame when pandas is there (or frame=True), else a dict of numpy arrays."""
        entries = self.entries
        results = self.results
        count = len(entries[0][2]) if entries else 0
        wl = self.wavelengths
        swept = []
        for key, _, cells in entries:
            text = any(isinstance(c, str) for c in cells)
            swept.append((self._swept_name(key), np.array(cells if text else [_number(c) for c in cells],
                                                          dtype=object if text else float)))
        parts = []
        for s in self.samples:
            vidx, entry, point, value = self._curve_points(s)
            first = (vidx == 1) & (entry >= 1) & (entry <= count)
            first &= (point <= len(wl)) if self.spectral else (point == 1)
            e, p = entry[first], point[first]
            n = len(e)
            part = {"sample_no": np.full(n, s["no"], dtype=np.int64),
                    "sample": np.array([s["name"]] * n, dtype=object),
                    "restype": np.full(n, s["restype"], dtype=np.int64),
                    "entry": e.astype(np.int64)}
            for name, cells in swept:
                part[name] = cells[e - 1]
            if self.spectral:
                part["x"] = wl[p - 1]
            wanted = (e << POINT_BITS) | p
            for k, (key, _) in enumerate(results, start=1):
                mine = vidx == k
                have = (entry[mine] << POINT_BITS) | point[mine]
                at = np.searchsorted(have, wanted)
                found = at < len(have)
                found[found] = have[at[found]] == wanted[found]
                column = np.full(n, np.nan)
                column[found] = value[mine][at[found]]
                part[key] = column
            parts.append(part)
        names = ["sample_no", "sample", "restype", "entry"] + [n for n, _ in swept] + (["x"] if self.spectral else [])
        names += [key for key, _ in results]
        empty = {"sample": object}
        arrays = {}
        for name in names:
            if parts:
                arrays[name] = np.concatenate([part[name] for part in parts])
            else:
                kind = empty.get(name, np.int64 if name in ("sample_no", "restype", "entry") else float)
                arrays[name] = np.array([], dtype=kind)
        if frame is False:
            return arrays
        try:
            import pandas
        except ImportError:
            if frame:
                raise
            return arrays
        return pandas.DataFrame(arrays)

    def close(self):
        self._db.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<ombrel results {self.path!r}: {self.name}, {len(self.samples)} samples>"

