#!/usr/bin/python3
"""The peer side of the sweep benchmark: an excitation sweep of emission scans as a PyMeasure
Procedure, run by PyMeasure's Worker, every point emitted to the Results CSV recorder.

    /usr/bin/python3 bench/peer/peer_sweep.py --socket SOCK --output FILE.csv [options]

Prints one JSON line: entries, points, and the seconds of the sweep itself.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pymeasure.experiment import FloatParameter, IntegerParameter, Parameter, Procedure, Results, Worker  # noqa: E402

from drav_adapter import DravAdapter, DravSpectrometer  # noqa: E402


class EmissionSweep(Procedure):
    socket_path = Parameter("Instrument socket")
    entries = IntegerParameter("Entries", default=100)
    excitation_start = FloatParameter("Excitation start", units="nm", default=250.0)
    excitation_step = FloatParameter("Excitation step", units="nm", default=1.0)
    scan_start = FloatParameter("Emission start", units="nm", default=200.0)
    scan_end = FloatParameter("Emission end", units="nm", default=800.0)
    scan_step = FloatParameter("Emission step", units="nm", default=0.5)
    scan_speed = FloatParameter("Scan speed", units="nm/min", default=1500.0)
    poll_s = FloatParameter("Poll interval", units="s", default=0.0)

    DATA_COLUMNS = ["Entry", "Excitation (nm)", "Emission (nm)", "Intensity"]

    def startup(self):
        self.adapter = DravAdapter(self.socket_path)
        self.instrument = DravSpectrometer(self.adapter)
        self.instrument.lock(True)
        self.instrument.lamp = "On"
        self.instrument.prepare_emission_scan(self.scan_start, self.scan_end, self.scan_step, self.scan_speed)
        self.points = 0
        self.first_entry_s = None

    def execute(self):
        direction = 1.0 if self.scan_end >= self.scan_start else -1.0
        step = direction * self.scan_step
        for entry in range(1, self.entries + 1):
            if entry == 1:
                self.first_entry_s = time.monotonic()
            ex = self.excitation_start + (entry - 1) * self.excitation_step
            self.instrument.move_to(ex, self.scan_start)
            self.instrument.run_scan()
            k = 0
            for chunk in self.instrument.scan_chunks(self.poll_s):
                for v in chunk:
                    self.emit("results", {"Entry": entry, "Excitation (nm)": ex,
                                          "Emission (nm)": round(self.scan_start + k * step, 2), "Intensity": v})
                    k += 1
            self.points += k
            self.emit("progress", 100.0 * entry / self.entries)
            if self.should_stop():
                break

    def shutdown(self):
        # The lock stays until the recorder has written everything: main() releases it.
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--socket", required=True)
    ap.add_argument("--output", required=True, help="CSV file for the Results recorder (must not exist)")
    ap.add_argument("--entries", type=int, default=100)
    ap.add_argument("--ex-start", type=float, default=250.0)
    ap.add_argument("--ex-step", type=float, default=1.0)
    ap.add_argument("--scan", nargs=3, type=float, metavar=("START", "END", "STEP"), default=(200.0, 800.0, 0.5))
    ap.add_argument("--scan-speed", type=float, default=1500.0)
    ap.add_argument("--poll-s", type=float, default=0.0, help="wait after an empty read (0 at --speed max)")
    a = ap.parse_args()
    if os.path.exists(a.output):
        ap.error(f"{a.output} exists already")

    procedure = EmissionSweep(socket_path=a.socket, entries=a.entries, excitation_start=a.ex_start,
                              excitation_step=a.ex_step, scan_start=a.scan[0], scan_end=a.scan[1],
                              scan_step=a.scan[2], scan_speed=a.scan_speed, poll_s=a.poll_s)
    results = Results(procedure, a.output)
    worker = Worker(results)
    worker.start()
    worker.join(timeout=3600)
    end_s = time.monotonic()
    failed = procedure.status != Procedure.FINISHED
    if hasattr(procedure, "instrument"):
        # Marks the end of the sweep in the server's trace, on the same clock as the other side.
        try:
            procedure.instrument.lock(False)
        finally:
            procedure.adapter.close()
    if failed:
        print(f"peer_sweep: the procedure ended {Procedure.STATUS_STRINGS.get(procedure.status)}", file=sys.stderr)
        return 1
    print(json.dumps({"entries": procedure.entries, "points": procedure.points,
                      "sweep_s": end_s - procedure.first_entry_s}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
