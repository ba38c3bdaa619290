"""Results files written by the suite's own runs: a drav-server of the session's own, ombrel
making and running a spectral and an intensity method, and the CLI's exports of them."""

import os
import signal
import socket
import subprocess
import tempfile
import time

import pytest

BIN = os.environ.get("KX_BIN_DIR", "")


def ombrel(*args, env=None):
    done = subprocess.run([os.path.join(BIN, "ombrel"), *map(str, args)], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def _listening(path):
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


@pytest.fixture(scope="session")
def runs():
    if not BIN:
        pytest.fail("KX_BIN_DIR is not set: run the tests through ctest")
    folder = tempfile.mkdtemp(prefix="ombrel-python-test-")  # mode 0700, as the server wants
    sock = os.path.join(folder, "drav.sock")
    server = subprocess.Popen([os.path.join(BIN, "drav-server"), "--socket", sock, "--speed", "max"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DRAV_SOCKET=sock)
    try:
        for _ in range(500):
            if _listening(sock):
                break
            time.sleep(0.01)
        f = lambda name: os.path.join(folder, name)  # noqa: E731
        ombrel("method", "new", "--module", "spectral", "--set", "WLStart=360", "--set", "WLEnd=480",
               "--set", "WLStep=2", "--sweep", "ExWl:340:360:10", "-o", f("spectral.json"), env=env)
        ombrel("run", f("spectral.json"), "-o", f("spectral.sqlite"), "--sample", "Quinine=100",
               "--sample", "Half=50", "--restype", "1", "--speed", "max", env=env)
        with open(f("entries.csv"), "w") as csv:
            csv.write("Temp,ExWl,EmFilter\n15,350,Open\n25,350,BP450\n30,340,Open\n")
        ombrel("method", "new", "--module", "intensity", "--entries", f("entries.csv"), "-o", f("intensity.json"),
               env=env)
        ombrel("run", f("intensity.json"), "-o", f("intensity.sqlite"), "--sample", "A", "--sample", "B",
               "--speed", "max", env=env)
        yield folder
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
        subprocess.run(["rm", "-rf", folder])
