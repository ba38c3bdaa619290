#!/usr/bin/env python3
"""How well `ombrel run` foretells a run: at a tenth of each run, the time elapsed plus the time
it says is left, against the time the run took. Both plug-ins (an intensity list with "Time"
entries among them) at simulation speeds 5, 20 and 60, each run made about 20 s long.

    python3 bench/host/estimate_accuracy.py [BUILD_DIR]     exit 1 when an estimate is off by >10 %
"""
import os
import re
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
OMBREL = os.path.join(BUILD, "bin", "ombrel")
SERVER = os.path.join(BUILD, "bin", "drav-server")
LINE = re.compile(r"entry (\d+)/(\d+)(?: stored)?, \d+% done, about (\d+):(\d\d) left")


def method(folder, name, args):
    path = os.path.join(folder, name + ".json")
    subprocess.run([OMBREL, "method", "new", *args, "-o", path], check=True, stderr=subprocess.DEVNULL)
    return path


def timed_run(method_path, results, samples):
    """(seconds at the first line past a tenth, seconds it said were left, seconds in all)"""
    cmd = [OMBREL, "run", method_path, "-o", results, "--overwrite"]
    for i in range(samples):
        cmd += ["--sample", "S%d" % (i + 1)]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stderr=subprocess.PIPE, text=True)
    at = left = None
    for line in proc.stderr:
        m = LINE.search(line)
        if m and at is None and int(m.group(1)) >= 0.1 * int(m.group(2)):
            at = time.monotonic() - start
            left = int(m.group(3)) * 60 + int(m.group(4))
    proc.wait()
    total = time.monotonic() - start
    if proc.returncode != 0 or at is None:
        raise RuntimeError("%s: exit %d, no progress line past 10 %%" % (method_path, proc.returncode))
    return at, left, total


def main():
    worst = 0.0
    print("%-22s %5s %8s %9s %8s %7s" % ("run", "speed", "at 10%", "foretold", "actual", "error"))
    for speed in (5, 20, 60):
        with tempfile.TemporaryDirectory(prefix="ombrel-estimate-") as folder:
            env = dict(os.environ, DRAV_SOCKET=os.path.join(folder, "drav.sock"))
            os.environ.update(env)
            os.environ.pop("DRAV_SIM_SPEED", None)
            server = subprocess.Popen([SERVER, "--speed", str(speed), "--socket", env["DRAV_SOCKET"]],
                                      stderr=subprocess.DEVNULL)
            try:
                for _ in range(200):
                    if os.path.exists(env["DRAV_SOCKET"]):
                        break
                    time.sleep(0.02)
                csv = os.path.join(folder, "times.csv")
                with open(csv, "w") as f:
                    f.write("Time,EmWl\n0,450\n4,450\n8,460\n12,460\n16,470\n")
                runs = [
                    # (name, method arguments, clock seconds of one sample, roughly)
                    ("spectral", ["--module", "spectral", "--set", "WLStart=360", "--set", "WLEnd=480",
                                  "--set", "WLStep=2", "--set", "WLSpeed=1200", "--sweep", "ExWl:300:345:5"], 100),
                    ("intensity", ["--module", "intensity", "--set", "IntTime=1", "--sweep", "EmWl:400:500:10"], 17),
                    ("intensity, Time list", ["--module", "intensity", "--entries", csv], 17),
                ]
                for name, args, sample_s in runs:
                    m = method(folder, name.split(",")[0].replace(" ", "") + str(len(args)), args)
                    samples = max(1, round(20.0 * speed / sample_s))
                    at, left, total = timed_run(m, os.path.join(folder, "r.sqlite"), samples)
                    error = (at + left - total) / total
                    worst = max(worst, abs(error))
                    print("%-22s %5d %7.1fs %8.1fs %7.1fs %+6.1f%%" % (name, speed, at, at + left, total, 100 * error))
            finally:
                server.terminate()
                server.wait()
    print("worst: %.1f %%" % (100 * worst))
    return 1 if worst > 0.10 else 0


if __name__ == "__main__":
    sys.exit(main())
