"""The simulated spectrometer under PyMeasure: an Adapter that speaks drav-server's protocol
(JSON-RPC 2.0, one message per line, over its Unix socket) and the Instrument on top of it.

Only Debian's /usr/bin/python3 sees the python3-pymeasure package.
"""

import json
import os
import socket
import stat
import struct
import time

from pymeasure.adapters import Adapter
from pymeasure.instruments import Instrument


class DravError(Exception):
    """An instrument command that the server answered with an error text ("DrAV:<key>")."""

    def __init__(self, command, error, detail=""):
        super().__init__(f"{command}: {error}" + (f" ({detail})" if detail else ""))
        self.command = command
        self.error = error
        self.detail = detail


class DravProtocolError(Exception):
    """The server refused the call itself, sent something unreadable, or went away."""


def _check_socket_folder(path):
    # The same checks as the project's own client: a folder of ours that nobody else can enter.
    folder = os.path.dirname(os.path.abspath(path))
    st = os.lstat(folder)
    if stat.S_ISLNK(st.st_mode) or not stat.S_ISDIR(st.st_mode):
        raise DravProtocolError(f"{folder} is not a folder")
    if st.st_uid != os.getuid() or st.st_mode & 0o077:
        raise DravProtocolError(f"{folder} belongs to another user or is open to others")


class DravAdapter(Adapter):
    """One connection to drav-server. ``write`` runs one instrument command to its end
    (ExecCommand) and keeps its reply for ``read``, so PyMeasure's ``ask``, ``values`` and
    ``Instrument.control`` work unchanged."""

    def __init__(self, socket_path, timeout_s=30.0, **kwargs):
        super().__init__(**kwargs)
        _check_socket_folder(socket_path)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(timeout_s)
        try:
            sock.connect(socket_path)
            creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            _, uid, _ = struct.unpack("3i", creds)
            if uid != os.getuid():
                raise DravProtocolError("the instrument server runs as another user")
        except BaseException:
            sock.close()
            raise
        self.connection = sock
        self._lines = sock.makefile("rb")
        self._next_id = 0
        self._reply = ""

    def close(self):
        if self.connection is not None:
            self._lines.close()
            self.connection.close()
            self.connection = None

    def call(self, method, **params):
        """One JSON-RPC request and its answer; the result object."""
        if self.connection is None:
            raise DravProtocolError("the connection is closed")
        self._next_id += 1
        request = {"jsonrpc": "2.0", "id": self._next_id, "method": method}
        if params:
            request["params"] = params
        self.connection.sendall(json.dumps(request, separators=(",", ":")).encode() + b"\n")
        line = self._lines.readline()
        if not line:
            raise DravProtocolError(f"{method}: the instrument server closed the connection")
        try:
            answer = json.loads(line)
        except ValueError as e:
            raise DravProtocolError(f"{method}: unreadable answer: {e}") from None
        if not isinstance(answer, dict) or answer.get("id") != self._next_id:
            raise DravProtocolError(f"{method}: an answer that belongs to no request: {line[:200]!r}")
        if "error" in answer:
            err = answer["error"]
            raise DravProtocolError(f"{method}: refused ({err.get('code')}): {err.get('message')}")
        result = answer.get("result")
        if not isinstance(result, dict):
            raise DravProtocolError(f"{method}: the answer has no result")
        return result

    def write(self, command):
        result = self.call("ExecCommand", command=command)
        error = result.get("error", "")
        if error:
            self._reply = ""
            raise DravError(command, error, result.get("detail", ""))
        self._reply = result.get("reply", "")

    def read(self):
        reply, self._reply = self._reply, ""
        return reply

    def __repr__(self):
        return "<DravAdapter>"


class DravSpectrometer(Instrument):
    """The simulated scanning spectrometer of drav-server."""

    excitation = Instrument.control("Get ExWl", "Set ExWl=%.1f", "Excitation wavelength in nm.")
    emission = Instrument.control("Get EmWl", "Set EmWl=%.1f", "Emission wavelength in nm.")
    voltage = Instrument.control("Get Voltage", "Set Voltage=%.1f", "Detector voltage in V.")
    lamp = Instrument.control("Get Lamp", "Set Lamp=%s", "Lamp, On or Off.")

    def __init__(self, adapter, **kwargs):
        super().__init__(adapter, "Simulated spectrometer", includeSCPI=False, **kwargs)
        self.end_of_data = adapter.call("EndOfDataText")["text"]

    def lock(self, on=True):
        error = self.adapter.call("Lock", lock=bool(on)).get("error", "")
        if error:
            raise DravError("Lock", error)

    def move_to(self, excitation_nm, emission_nm):
        self.write(f"SetM Wl={excitation_nm:.1f};{emission_nm:.1f}")

    def prepare_emission_scan(self, start_nm, end_nm, step_nm, speed_nm_per_min):
        for command in ("Set Scan.Type=2", f"Set Scan.Start={start_nm:.1f}", f"Set Scan.End={end_nm:.1f}",
                        f"Set Scan.Interval={step_nm:g}", f"Set Scan.Speed={speed_nm_per_min:.0f}", "Enable Scan"):
            self.write(command)

    def run_scan(self):
        self.write("Run Scan")

    def scan_chunks(self, poll_s=0.0):
        """The intensities of the running scan as they arrive, until the end of its data; an
        empty read waits poll_s before the next."""
        while True:
            try:
                text = self.ask("Get Scan.Intensity")
            except DravError as e:
                if e.error == self.end_of_data:
                    return
                raise
            if text:
                yield [float(v) for v in text.split(";")]
            elif poll_s > 0:
                time.sleep(poll_s)
