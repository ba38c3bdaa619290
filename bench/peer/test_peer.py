#!/usr/bin/python3
"""The parts of the peer benchmark that must not lie: the PyMeasure adapter against the real
drav-server, the bare client's replay and its failures, and the runner's reading of a trace.

    /usr/bin/python3 bench/peer/test_peer.py --bin-dir build/bin
"""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
BIN_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "bin")


def load_runner():
    loader = importlib.machinery.SourceFileLoader("peer_run", os.path.join(HERE, "run"))
    found = importlib.util.spec_from_loader("peer_run", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


runner = load_runner()


class WithServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="peer-test-")
        cls.server = runner.Server(os.path.join(BIN_DIR, "drav-server"), cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()


class AdapterTest(WithServer):
    def test_a_scan_is_read_to_its_end_and_refusals_raise(self):
        from drav_adapter import DravAdapter, DravError, DravProtocolError, DravSpectrometer

        adapter = DravAdapter(self.server.socket)
        try:
            inst = DravSpectrometer(adapter)
            inst.lock(True)
            inst.lamp = "On"
            inst.prepare_emission_scan(400.0, 410.0, 0.5, 1500.0)
            inst.move_to(350.0, 400.0)
            self.assertEqual(inst.excitation, 350.0)
            inst.run_scan()
            points = [v for chunk in inst.scan_chunks() for v in chunk]
            self.assertEqual(len(points), 21)
            self.assertTrue(all(v >= 0 for v in points))
            adapter.write("Get ExWl")  # a reply nobody read
            with self.assertRaises(DravError) as e:
                inst.excitation = 1200.0
            self.assertEqual(e.exception.error, "DrAV:OutOfRange")
            # A refused command leaves no reply behind for the next read.
            self.assertEqual(adapter.read(), "")
            with self.assertRaises(DravProtocolError):
                adapter.call("NoSuchMethod")
        finally:
            adapter.close()

    def test_a_socket_in_an_open_folder_is_refused(self):
        from drav_adapter import DravAdapter, DravProtocolError

        with tempfile.TemporaryDirectory() as d:
            os.chmod(d, 0o755)
            with self.assertRaises(DravProtocolError):
                DravAdapter(os.path.join(d, "drav.sock"))


class BareClientTest(WithServer):
    def replay(self, lines):
        path = os.path.join(self.folder.name, "commands.tsv")
        with open(path, "w") as f:
            f.write("".join(l + "\n" for l in lines))
        return subprocess.run([os.path.join(BIN_DIR, "drav-bare-client"), "--socket", self.server.socket,
                               "--commands", path], capture_output=True, text=True)

    def test_replay_and_its_failures(self):
        cases = [
            # name, command lines, exit status, text expected in the output
            ("started and executed", ["StartCommand\tSet EmWl=420.0", "StartCommand\tGet Int", "ExecCommand\tGet ExWl"],
             0, '"messages": 5'),
            ("a refused command", ["ExecCommand\tSet ExWl=1200"], 1, "DrAV:OutOfRange"),
            ("a refused start", ["StartCommand\tSet EmWl=1200"], 1, "DrAV:OutOfRange"),
            ("no operation", ["Set ExWl=300"], 1, "commands.tsv:1:"),
        ]
        for name, lines, status, text in cases:
            with self.subTest(name):
                p = self.replay(lines)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(text, p.stdout + p.stderr)


class FloorStoreTest(WithServer):
    def test_scan_points_go_into_a_file_with_the_results_tables(self):
        import sqlite3
        schema = os.path.join(self.folder.name, "schema.kxr")
        con = sqlite3.connect(schema)
        con.executescript("CREATE TABLE vals(key INTEGER PRIMARY KEY, value REAL); CREATE TABLE extra(a);")
        con.close()
        commands = os.path.join(self.folder.name, "scan.tsv")
        with open(commands, "w") as f:
            f.write("ExecCommand\tSet Scan.Type=2\nExecCommand\tSet Scan.Start=400\nExecCommand\tSet Scan.End=410\n"
                    "ExecCommand\tSet Scan.Interval=0.5\nExecCommand\tSet Scan.Speed=1500\nExecCommand\tEnable Scan\n")
            for _ in range(2):
                f.write("StartCommand\tSetM Wl=350.0;400.0\nExecCommand\tRun Scan\n" +
                        "ExecCommand\tGet Scan.Intensity\n" * 3)
        store = os.path.join(self.folder.name, "floor.kxr")
        p = subprocess.run([os.path.join(BIN_DIR, "drav-bare-client"), "--socket", self.server.socket,
                            "--commands", commands, "--store", store, "--schema-from", schema],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn('"values": 42', p.stdout)
        con = sqlite3.connect(store)
        try:
            keys = [k for (k,) in con.execute("SELECT key FROM vals ORDER BY key")]
            self.assertEqual(len(keys), 42)
            self.assertEqual([(k >> 20) & 65535 for k in (keys[0], keys[-1])], [1, 2])
            self.assertEqual([k & 1048575 for k in (keys[0], keys[20])], [1, 21])
            self.assertEqual(con.execute("SELECT count(*) FROM extra").fetchone()[0], 0)
        finally:
            con.close()


class TraceTest(unittest.TestCase):
    # Two entries of an intensity run of ours, between its set-up and its end.
    TRACE = [l.split("|") for l in [
        "0.100|1|Connect||", "0.101|1|Lock||", "0.102|1|ExecCommand|Set Lamp=On|",
        "0.104|1|ExecCommand|Set SimFactor=0.5|",
        "0.105|1|StartCommand|Set EmWl=400.0|", "0.106|1|StartCommand|Get Int|",
        "0.108|1|StartCommand|Set EmWl=400.1|", "0.110|1|StartCommand|Get Int|",
        "0.111|1|Unlock||", "0.112|2|Connect||", "0.113|2|Disconnect||",
    ]]

    def test_entry_commands_are_those_between_the_sample_start_and_the_last_reading(self):
        rows = runner.by_connection(self.TRACE)["1"]
        self.assertEqual(runner.entry_commands(rows), [
            ("StartCommand", "Set EmWl=400.0"), ("StartCommand", "Get Int"),
            ("StartCommand", "Set EmWl=400.1"), ("StartCommand", "Get Int")])

    def test_the_period_runs_from_the_first_reading_to_the_last(self):
        _, times, _ = runner.reading_times(self.TRACE, "Get Int")
        self.assertAlmostEqual(runner.period_s(times, 2), 0.004)
        with self.assertRaises(runner.BenchError):
            runner.period_s(times, 3)

    def test_the_window_runs_from_the_first_entry_to_the_unlock(self):
        rows = runner.by_connection(self.TRACE)["1"]
        self.assertAlmostEqual(runner.window_s(rows, 2), (0.111 - 0.105) / 2)
        with self.assertRaises(runner.BenchError):
            runner.window_s([r for r in rows if r[1] != "Unlock"], 2)

    def test_the_least_loaded_cpu_is_one_of_those_allowed(self):
        allowed = sorted(os.sched_getaffinity(0))
        cpu, load = runner.least_loaded_cpu(allowed, 0.05)
        self.assertIn(cpu, allowed)
        self.assertTrue(load is None or 0.0 <= load <= 1.0)

    def test_readings_on_two_connections_are_refused(self):
        other = [["0.2", "3", "StartCommand", "Get Int", ""]]
        with self.assertRaises(runner.BenchError):
            runner.reading_times(self.TRACE + other, "Get Int")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--bin-dir":
        BIN_DIR = sys.argv[2]
        del sys.argv[1:3]
    unittest.main(verbosity=2)
