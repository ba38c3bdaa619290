"""Read ombrel results files (SQLite) into numpy arrays and, when pandas is there, DataFrames.

    import ombrel_results
    r = ombrel_results.open("results.sqlite")
    r.samples                 # [{"position": 1, "no": 1, "name": "Quinine", "restype": 1, ...}, ...]
    ex, em, m = r.eem(1)      # m[i, j]: emission em[i], excitation ex[j]; NaN where not measured
    df = r.long()             # one row per stored value, as `ombrel results export --format long`

Files are opened read-only; nothing is ever written into them.
"""

from ._reader import ResultsFile, ResultsFileError, open  # noqa: F401

__all__ = ["open", "ResultsFile", "ResultsFileError"]
