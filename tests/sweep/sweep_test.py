"""varnix-sweep: its scenario editing, its refusals, failed points, and the same table from the local
cores and from a Dask cluster on localhost.

    VARNIX_SIM=<varnix-sim> /usr/bin/python3 tests/sweep/sweep_test.py [Class[.test]] ...

Needs Debian's python3 with python3-distributed and python3-matplotlib.
"""
from __future__ import annotations

import json
import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import tomllib
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SWEEP = ROOT / "tools" / "varnix-sweep" / "varnix-sweep"
sys.dont_write_bytecode = True
sys.path.insert(0, str(SWEEP.parent))
import varnix_sweep as vs  # noqa: E402

SIM = os.environ.get("VARNIX_SIM", str(ROOT / "build" / "host" / "tools" / "varnix-sim" / "varnix-sim"))

# A short closed-loop point: cold start, the load 0.15 s after state 204, 0.15 s measured after 0.1 s.
SHORT_BASE = """\
name = "short"
end_s = 5.85
plateau_settle_s = 0.1
[line]
rms_V = 230.0
frequency_Hz = 50.0
[load]
kind = "constant_power"
value = 20.0
[[events]]
at_s = 5.5
after = "state 204"
load = { kind = "constant_power", value = 660.0 }
label = "the point's load"
"""

LINE_X_LOAD = """\
name = "line_x_load"
base = "base.toml"
[[axes]]
name = "line_V"
key = "line.rms_V"
values = [190.0, 230.0, 260.0]
[[axes]]
name = "load_W"
key = "events[0].load.value"
values = [330.0, 660.0, 990.0]
"""


def sweep_cmd(*args: str) -> list[str]:
    return ["/usr/bin/python3", str(SWEEP), *args]


def run(args: list[str], timeout: float = 600, **kw) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL, **kw)


class Folder(unittest.TestCase):
    """A temporary folder with a base scenario and sweep files written into it."""

    def setUp(self) -> None:
        self._tmp = tempfile.TemporaryDirectory(prefix="sweep-test-")
        self.dir = Path(self._tmp.name)
        self.write("base.toml", SHORT_BASE)

    def tearDown(self) -> None:
        self._tmp.cleanup()

    def write(self, name: str, text: str) -> Path:
        p = self.dir / name
        p.write_text(textwrap.dedent(text), encoding="utf-8")
        return p

    def fake_load_sweep(self, name: str, loads: list[float], extra: str = "") -> Path:
        """The stand-in simulator (FAKE_SIM) and a sweep over the load values that steer it."""
        sim = self.write("fake-sim", FAKE_SIM)
        sim.chmod(0o755)
        self.write("s.toml", f'name = "{name}"\nbase = "base.toml"\n[[axes]]\nname = "load_W"\n'
                             f'key = "events[0].load.value"\nvalues = {loads!r}\n{extra}')
        return sim


class ScenarioEditing(unittest.TestCase):
    def test_key_paths(self) -> None:
        self.assertEqual(vs.parse_key_path("events[0].load.value"), ["events", 0, "load", "value"])
        self.assertEqual(vs.parse_key_path("board.bus_capacitance_F"), ["board", "bus_capacitance_F"])
        for bad in ["", "a..b", "a[x]", "a.[0]", "line.rms V", ".a", "a."]:
            with self.assertRaises(vs.SweepError, msg=bad):
                vs.parse_key_path(bad)
        for text in ["events[0].load.value", "a[1][2].b", "line.rms_V"]:
            self.assertEqual(vs.format_key_path(vs.parse_key_path(text)), text)

    def test_set_value_creates_tables_but_not_array_entries(self) -> None:
        doc = {"line": {"rms_V": 230.0}, "events": [{"at_s": 1.0, "load": {"value": 5.0}}]}
        vs.set_value(doc, vs.parse_key_path("board.bus_capacitance_F"), 680e-6)
        vs.set_value(doc, vs.parse_key_path("events[0].load.value"), 99.0)
        vs.set_value(doc, vs.parse_key_path("line.rms_V"), 176.0)
        self.assertEqual(doc["board"], {"bus_capacitance_F": 680e-6})
        self.assertEqual(doc["events"][0]["load"]["value"], 99.0)
        self.assertEqual(doc["line"]["rms_V"], 176.0)
        cases = [("events[1].load.value", "the base scenario has 1 entry in events"),
                 ("line[0]", "line is not an array"), ("line.rms_V.x", "line.rms_V is not a table"),
                 ("extra[0].x", "the base scenario has 0 entries in extra")]
        for key, message in cases:
            with self.assertRaises(vs.SweepError, msg=key) as e:
                vs.set_value(doc, vs.parse_key_path(key), 1.0)
            self.assertIn(message, str(e.exception))

    def test_a_written_scenario_reads_back_as_the_same_document(self) -> None:
        doc = {
            "name": 'caf\u00e9 "quoted" \\ back\u3002 \U0001F600 tab\t',
            "end_s": 8.0, "tiny": 5e-324, "big": 1.7976931348623157e308, "third": 1 / 3, "neg": -0.0,
            "inf": float("inf"), "count": 12, "flag": True, "list": [1.0, 2.5, "x"],
            "line": {"rms_V": 230.0, "frequency_Hz": 50.0},
            "board": {},
            "events": [{"at_s": 5.5, "after": "state 204", "load": {"kind": "constant_power", "value": 1650.0}},
                       {"at_s": 6.0, "line": {"rms_V": 176.0}, "label": "a \"line\" step"}],
            "output": {"dir": "out dir", "csv": False},
        }
        text = vs.toml_dumps(doc)
        self.assertTrue(text.isascii(), "every non-ASCII character goes out as an escape")
        self.assertEqual(tomllib.loads(text), doc)
        self.assertEqual(str(tomllib.loads(text)["neg"]), "-0.0")

    def test_points_are_the_full_product_with_scaled_and_drawn_values(self) -> None:
        with tempfile.TemporaryDirectory() as d:
            Path(d, "base.toml").write_text(SHORT_BASE + '[board]\nbus_capacitance_F = 470e-6\n')
            Path(d, "s.toml").write_text(textwrap.dedent("""\
                name = "s"
                base = "base.toml"
                [[axes]]
                name = "line_V"
                key = ["line.rms_V", { key = "events[0].load.value", scale = 2.0 }]
                values = [200.0, 250.0]
                [[axes]]
                name = "hz"
                key = "line.frequency_Hz"
                values = [50.0, 60.0, 55.0]
                [[axes]]
                name = "seed"
                seeds = [7, 8]
                [tolerances]
                "board.bus_capacitance_F" = { percent = 20.0 }
                "board.boost_inductance_H" = { nominal = 5e-4, percent = 10.0 }
                """))
            sweep = vs.load_sweep(Path(d, "s.toml"))
            points = vs.make_points(sweep)
        self.assertEqual(len(points), 2 * 3 * 2)
        self.assertEqual([p.name for p in points[:3]], ["p000", "p001", "p002"])
        self.assertEqual(points[0].values, {"line_V": 200.0, "hz": 50.0, "seed": 7})
        self.assertEqual(points[1].values, {"line_V": 200.0, "hz": 50.0, "seed": 8})
        self.assertEqual(points[-1].values, {"line_V": 250.0, "hz": 55.0, "seed": 8})
        last = tomllib.loads(points[-1].text)
        self.assertEqual(last["line"]["rms_V"], 250.0)
        self.assertEqual(last["events"][0]["load"]["value"], 500.0)
        self.assertEqual(last["line"]["frequency_Hz"], 55.0)
        # The same seed draws the same board whatever the other axes; another seed another board.
        self.assertEqual(points[1].drawn, points[-1].drawn)
        self.assertNotEqual(points[0].drawn, points[1].drawn)
        c = last["board"]["bus_capacitance_F"]
        self.assertTrue(470e-6 * 0.8 <= c <= 470e-6 * 1.2 and c != 470e-6, c)
        self.assertTrue(5e-4 * 0.9 <= last["board"]["boost_inductance_H"] <= 5e-4 * 1.1)
        self.assertEqual(points[-1].drawn["board.bus_capacitance_F"], c)
        # A draw depends on its seed and key alone: a tolerance more leaves the others as they were.
        alone = vs.draw_tolerances(8, sweep.tolerances[:1])
        self.assertEqual(alone["board.bus_capacitance_F"], c)

    def test_failure_reasons(self) -> None:
        summary = {
            "verdict": {"level": "DANGER", "expectations": [
                {"key": "regulated", "held": False, "detail": "state 204 never came"},
                {"key": "bus_min_V", "held": True, "detail": "fine"}],
                "findings": [
                    {"level": "DANGER", "kind": "line current peak", "text": "59.7 A", "t_s": 5.5,
                     "accepted_by_expectation": False},
                    {"level": "DANGER", "kind": "phase current peak", "text": "40 A", "t_s": 5.6,
                     "accepted_by_expectation": True},
                    {"level": "warning", "kind": "bus minimum", "text": "300 V", "t_s": 5.7,
                     "accepted_by_expectation": False}]},
            "gate_safety": {"shoot_throughs": 2, "first": [{"t_s": 1.0, "leg": "A"}]},
        }

        def result(**kw):
            r = {"exit_code": None, "signal": None, "timed_out": False, "stderr": ""}
            r.update(kw)
            return r
        cases = [
            (result(exit_code=4), summary, "exit 4: expectation failed: regulated: state 204 never came"),
            (result(exit_code=5), summary, "exit 5: DANGER line current peak: 59.7 A at 5.500000 s"),
            (result(exit_code=3), summary, 'exit 3: shoot-through (2, first {"t_s": 1.0, "leg": "A"})'),
            (result(exit_code=1, stderr="note\nvarnix-sim: the plant could not step: bad\n"), None,
             "exit 1: the plant could not step: bad"),
            (result(signal=9), None, "killed by SIGKILL"),
            (result(timed_out=True), None, "timed out after 2.5 s"),
            (result(task_error="KilledWorker: lost"), None, "task failed: KilledWorker: lost"),
            (result(exit_code=0), None, "exit 0 but no readable summary.json"),
        ]
        for r, s, want in cases:
            self.assertEqual(vs.failure_reason(r, s, 2.5), want)


class BadInputs(Folder):
    """Each refused with exactly one line on stderr and a non-zero status, nothing run."""

    def refuse(self, args: list[str], status: int, needle: str, timeout: float = 60) -> None:
        start = time.monotonic()
        p = run(sweep_cmd(*args), timeout=timeout, cwd=self.dir)
        lines = p.stderr.splitlines()
        self.assertEqual(p.returncode, status, f"{args}: {p.stderr}")
        self.assertEqual(len(lines), 1, f"{args}: {p.stderr!r}")
        self.assertTrue(lines[0].startswith("varnix-sweep: "), lines[0])
        self.assertIn(needle, lines[0])
        self.assertFalse((self.dir / "out" / "results.csv").exists())
        self.assertLess(time.monotonic() - start, timeout)

    def sweep_with(self, axes: str, extra: str = "") -> str:
        return str(self.write("s.toml", 'name = "s"\nbase = "base.toml"\n' + axes + extra))

    def test_refused_sweep_files(self) -> None:
        load = '[[axes]]\nname = "load_W"\nkey = "events[0].load.value"\nvalues = [330.0]\n'
        cases = [
            ('[[axes]]\nname = "line_V"\nkey = "line.rms_V"\nvalues = []\n', "", "axis 'line_V' has no values"),
            ('[[axes]]\nname = "line_V"\nkey = "line.rms_V"\n', "", "axis 'line_V' has no values"),
            ('[[axes]]\nname = "c"\nkey = "board.bus_capacitance_uF"\nvalues = [470.0]\n', "",
             "board.bus_capacitance_uF: not a board parameter"),
            ('[[axes]]\nname = "x"\nkey = "line.rms_volts"\nvalues = [230.0]\n', "", "line.rms_volts: unknown key"),
            ('[[axes]]\nname = "s"\nkey = "seed"\nvalues = [1, 2]\n', "", "seed: unknown key"),
            ('[[axes]]\nname = "line_V"\nkey = "line.rms_V"\nvalues = [230.0, 500.0]\n', "",
             "point p001 (line_V = 500): line.rms_V = 500: must lie in 0 ... 400 V rms"),
            ('[[axes]]\nname = "e"\nkey = "events[3].load.value"\nvalues = [1.0]\n', "",
             "the base scenario has 1 entry in events"),
            ('[[axes]]\nname = "e"\nkey = "events[0].line.rms_V"\nvalues = [200.0]\n', "", "events[0]"),
            (load + load, "", "axis 'load_W' is named twice"),
            (load, '[[axes]]\nname = "other"\nkey = "events[0].load.value"\nvalues = [1.0]\n', "both set"),
            (load, 'frobnicate = 1\n', "unknown key 'frobnicate'"),
            (load, '[plot]\nx = "nope"\n', "plot.x = 'nope': no such axis"),
            (load, '[tolerances]\n"board.bus_capacitance_F" = { percent = 10.0 }\n', "needs a seed axis"),
            ('[[axes]]\nname = "seed"\nseeds = [1]\n', '[tolerances]\n"board.x_capacitance_F" = { percent = 5.0 }\n',
             "does not set board.x_capacitance_F"),
            # refused only by a simulator without snapshots (the real one saves and loads them)
            *([] if vs.simulator_has_snapshots(Path(SIM)) else
              [(load, '[warm_start]\nafter = "state 204"\n', "needs a varnix-sim that saves and starts")]),
            (load, '[warm_start]\nafter = "state 204"\nat_s = 5.5\n', "give one of snapshot"),
            (load, '[warm_start]\nafter = "state 205"\n', "expected one of"),
            ("", "", "no axes"),
        ]
        for axes, extra, needle in cases:
            with self.subTest(needle=needle):
                self.refuse([self.sweep_with(axes, extra), "--sim", SIM, "--out", "out"], 1, needle)

    def test_refused_files_and_command_lines(self) -> None:
        ok = self.sweep_with('[[axes]]\nname = "load_W"\nkey = "events[0].load.value"\nvalues = [330.0]\n')
        self.write("bad_base.toml", SHORT_BASE.replace("[line]", "[line]\nvolts = 3"))
        self.write("on_bad_base.toml", Path(ok).read_text().replace('"base.toml"', '"bad_base.toml"'))
        self.write("broken.toml", "name = \n")
        cases = [
            (["missing.toml"], 1, "missing.toml: not a readable file"),
            (["broken.toml"], 1, "broken.toml: "),
            (["on_bad_base.toml", "--sim", SIM], 1, "line.volts: unknown key"),
            ([ok, "--sim", str(self.dir / "base.toml")], 1, "not an executable file"),
            ([ok, "--jobs", "0"], 2, "--jobs"),
            ([ok, "--frobnicate"], 2, "unrecognized arguments: --frobnicate"),
            ([], 2, "required: SWEEP"),
            ([ok, "--sim", SIM, "--scheduler", "localhost:8786"], 1, "expected tcp://host:port"),
            ([ok, "--sim", SIM, "--scheduler", "tls://127.0.0.1:8786"], 1, "needs --tls-ca-file"),
            ([ok, "--sim", SIM, "--worker-sim", SIM], 1, "--worker-sim needs --scheduler"),
        ]
        for args, status, needle in cases:
            with self.subTest(args=args):
                self.refuse(args + ["--out", "out"], status, needle)

    def test_a_scheduler_that_cannot_be_reached(self) -> None:
        ok = self.sweep_with('[[axes]]\nname = "load_W"\nkey = "events[0].load.value"\nvalues = [330.0]\n')
        with socket.socket() as s:  # a port nobody listens on: bound, never listening
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            # The default wait is short: the refusal comes within seconds.
            self.refuse([ok, "--sim", SIM, "--out", "out", "--scheduler", f"tcp://127.0.0.1:{port}"], 1,
                        f"scheduler tcp://127.0.0.1:{port} cannot be reached", timeout=30)
            self.refuse([ok, "--sim", SIM, "--out", "out", "--scheduler", f"tcp://127.0.0.1:{port}",
                         "--connect-timeout", "1"], 1, "after 1 s", timeout=20)


FAKE_SIM = """\
#!/bin/bash
# Stands in for varnix-sim: accepts every scenario, then does what the point's load value says.
scenario= out=
while [ $# -gt 0 ]; do
  case $1 in
    --check) exit 0 ;;
    --scenario) scenario=$2; shift ;;
    --out) out=$2; shift ;;
  esac
  shift
done
value=$(sed -n 's/^load = { kind = "constant_power", value = \\(.*\\) }$/\\1/p' "$scenario")
case $value in
  1.0) kill -KILL $$ ;;
  2.0) echo 'varnix-sim: note: something first' >&2; echo 'varnix-sim: the model could not carry out the run' >&2; exit 1 ;;
  3.0) sleep 20 ;;
  6.0*) sleep 30 & echo "$$ $!" >>"$FAKE_SIM_PIDS"; wait ;;
esac
mkdir -p "$out"
printf '{"plateaus": [{"label": "p", "power_factor": 0.99, "efficiency": 0.98}], "verdict": {"level": "ok"}}' >"$out/summary.json"
echo "ran $value"
"""


FAKE_SNAPSHOT_SIM = """\
#!/bin/bash
# Stands in for a varnix-sim with snapshots: a snapshot is a file of text "snapshot: <when>"; a run
# started from one reports that text as its plateau's label.
save= at= warm= out= check=0
while [ $# -gt 0 ]; do
  case $1 in
    --help) echo "--save-snapshot FILE  --snapshot-at WHEN  --warm-start FILE"; exit 0 ;;
    --check) check=1 ;;
    --save-snapshot) save=$2; shift ;;
    --snapshot-at) at=$2; shift ;;
    --warm-start) warm=$2; shift ;;
    --out) out=$2; shift ;;
  esac
  shift
done
if [ -n "$warm" ] && [ "$(head -c 9 "$warm")" != "snapshot:" ]; then
  echo "varnix-sim: $warm: not a snapshot of this build" >&2; exit 1
fi
[ $check = 1 ] && exit 0
[ -n "$save" ] && printf 'snapshot: %s' "$at" >"$save"
mkdir -p "$out"
printf '{"plateaus": [{"label": "%s"}], "verdict": {"level": "ok"}}' "$(cat "$warm" 2>/dev/null)" >"$out/summary.json"
"""


def warm_sweep(folder: Folder, warm_start: str) -> Path:
    """FAKE_SNAPSHOT_SIM and a three-point sweep whose [warm_start] is `warm_start`."""
    sim = folder.write("snapshot-sim", FAKE_SNAPSHOT_SIM)
    sim.chmod(0o755)
    folder.write("warm.toml", 'name = "warm"\nbase = "base.toml"\n[[axes]]\nname = "load_W"\n'
                              'key = "events[0].load.value"\nvalues = [1.0, 2.0, 3.0]\n[warm_start]\n' + warm_start)
    return sim


class WarmStart(Folder):
    """[warm_start]: the snapshot the points start from, prepared from the base or given, and refused
    when the simulator refuses it (with a stand-in simulator that has the snapshot options)."""

    def labels(self, out: str) -> list[str]:
        return [r["plateau"] for r in json.loads((self.dir / out / "results.json").read_text())["points"]]

    def test_every_point_starts_from_the_snapshot(self) -> None:
        self.write("given.snapshot", "snapshot: given")
        self.write("junk.snapshot", "junk")
        cases = [('after = "relay closed"\n', "snapshot: relay closed"), ("at_s = 5.25\n", "snapshot: 5.25"),
                 ('snapshot = "given.snapshot"\n', "snapshot: given")]
        for warm, label in cases:
            with self.subTest(warm=warm):
                sim = warm_sweep(self, warm)
                p = run(sweep_cmd("warm.toml", "--sim", str(sim), "--out", "out", "--no-plots"), cwd=self.dir)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.labels("out"), [label] * 3)
        self.assertEqual((self.dir / "out" / "warm-start.snapshot").read_text(), "snapshot: 5.25")
        sim = warm_sweep(self, 'snapshot = "junk.snapshot"\n')
        p = run(sweep_cmd("warm.toml", "--sim", str(sim), "--out", "junk", "--no-plots"), cwd=self.dir)
        self.assertEqual((p.returncode, len(p.stderr.splitlines())), (1, 1), p.stderr)
        self.assertIn("warm.toml: [warm_start]: ", p.stderr)
        self.assertIn("junk.snapshot: not a snapshot of this build", p.stderr)
        self.assertFalse((self.dir / "junk" / "results.csv").exists())


class FailedPoints(Folder):
    """A point that fails is marked failed with its reason; the others complete."""

    def test_failing_runs_of_the_simulator(self) -> None:
        sim = self.fake_load_sweep("fails", [1.0, 2.0, 3.0, 4.0, 5.0],
                                   '[plot]\nfigures = ["power_factor", "efficiency"]\nformats = ["png"]\n')
        p = run(sweep_cmd("s.toml", "--sim", str(sim), "--out", "out", "--timeout", "1", "-j", "5"), cwd=self.dir)
        self.assertEqual(p.returncode, 4, p.stderr)
        rows = json.loads((self.dir / "out" / "results.json").read_text())["points"]
        self.assertEqual([(r["load_W"], r["status"], r["reason"]) for r in rows], [
            (1.0, "failed", "killed by SIGKILL"),
            (2.0, "failed", "exit 1: the model could not carry out the run"),
            (3.0, "failed", "timed out after 1 s"),
            (4.0, "ok", ""),
            (5.0, "ok", ""),
        ])
        self.assertEqual([r["power_factor"] for r in rows], [None, None, None, 0.99, 0.99])
        self.assertEqual((self.dir / "out" / "points" / "p004" / "console.txt").read_text(), "ran 5.0\n")
        self.assertTrue((self.dir / "out" / "heatmaps" / "power_factor.png").is_file())
        self.assertIn("p001 failed: exit 1: the model could not carry out the run", p.stdout)

    def test_a_point_whose_run_breaks_its_expectations(self) -> None:
        # 150 V lies below the window the firmware starts in: that point never regulates.
        self.write("base.toml", SHORT_BASE + "[expect]\nregulated = { within_percent = 2.0, by_s = 5.5 }\n")
        self.write("s.toml", """\
            name = "expect"
            base = "base.toml"
            [[axes]]
            name = "line_V"
            key = "line.rms_V"
            values = [150.0, 230.0]
            """)
        p = run(sweep_cmd("s.toml", "--sim", SIM, "--out", "out", "--no-plots"), cwd=self.dir)
        self.assertEqual(p.returncode, 4, p.stderr)
        rows = json.loads((self.dir / "out" / "results.json").read_text())["points"]
        self.assertEqual(rows[0]["status"], "failed")
        self.assertTrue(rows[0]["reason"].startswith("exit 4: expectation failed: regulated: "), rows[0]["reason"])
        self.assertIsNone(rows[0]["state_204_s"])
        self.assertEqual(rows[1]["status"], "ok")
        self.assertAlmostEqual(rows[1]["state_204_s"], 5.347, delta=0.01)
        self.assertGreater(rows[1]["power_factor"], 0.9)


class Console(Folder):
    """The progress bar: drawn on a terminal, nothing on a pipe (LocalAndDask checks the pipe)."""

    def test_progress_bar_on_a_terminal(self) -> None:
        import pty
        sim = self.fake_load_sweep("bar", [2.0, 4.0, 5.0])
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen(sweep_cmd("s.toml", "--sim", str(sim), "--out", "out", "--no-plots", "-j", "1"),
                                 cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
            os.close(slave)
            slave = -1
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other side closed
                    break
                if not chunk:
                    break
                seen += chunk
            p.wait(timeout=60)
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        text = seen.decode()
        self.assertEqual(p.returncode, 4)
        self.assertIn("] 0/3 points", text)
        self.assertIn("[##############################] 3/3 points, 1 failed", text)
        self.assertIn("left", text)


def running(pid: int) -> bool:
    """The process exists and is not a zombie (one that no parent has reaped yet has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Interrupt(Folder):
    """Ctrl-C or SIGTERM stops the sweep and every point it is running, with what the point started."""

    def test_interrupted_sweeps_leave_no_process(self) -> None:
        import signal
        self.fake_load_sweep("stopped", [6.0, 6.0001, 4.0])
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                pids = self.dir / f"pids-{sig.name}"
                p = subprocess.Popen(sweep_cmd("s.toml", "--sim", str(self.dir / "fake-sim"), "--out", "out",
                                               "-j", "3", "--no-plots"), cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env={**os.environ, "FAKE_SIM_PIDS": str(pids)})
                try:
                    deadline = time.monotonic() + 60
                    while not (pids.exists() and len(pids.read_text().split()) == 4):
                        self.assertLess(time.monotonic(), deadline, "the two sleeping points never started")
                        time.sleep(0.1)
                    p.send_signal(sig)
                    out, err = p.communicate(timeout=30)
                finally:
                    if p.poll() is None:  # the sweep did not end: stop it, then what it left
                        p.kill()
                        p.communicate()
                started = list(map(int, pids.read_text().split())) if pids.exists() else []
                time.sleep(0.2)
                alive = [pid for pid in started if running(pid)]  # the fake simulators and their sleeps
                for pid in alive:
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual(alive, [])
                self.assertEqual(p.returncode, 130, err)
                self.assertEqual(err.splitlines()[-1], "varnix-sweep: interrupted")


class SampleFiles(unittest.TestCase):
    """The sweep files under scenarios/sweeps: every point accepted by the simulator's own checks."""

    def test_every_point_of_the_shipped_sweeps_is_accepted(self) -> None:
        has_snapshots = vs.simulator_has_snapshots(Path(SIM))
        files = sorted((ROOT / "scenarios" / "sweeps").glob("*.toml"))
        sweeps = [f for f in files if "axes" in tomllib.loads(f.read_text())]
        self.assertGreaterEqual(len(sweeps), 2)
        for f in sweeps:
            with self.subTest(sweep=f.name), tempfile.TemporaryDirectory() as d:
                p = run(sweep_cmd(str(f), "--sim", SIM, "--out", d, "--check"))
                if "warm_start" in tomllib.loads(f.read_text()) and not has_snapshots:
                    self.assertEqual((p.returncode, len(p.stderr.splitlines())), (1, 1), p.stderr)
                    self.assertIn("needs a varnix-sim that saves and starts from snapshots", p.stderr)
                    continue
                self.assertEqual(p.returncode, 0, p.stderr)
                sweep = vs.load_sweep(f)
                n = 1
                for a in sweep.axes:
                    n *= len(a.values)
                self.assertEqual(len(list(Path(d, "points").iterdir())), n)


class DaskCluster:
    """A scheduler and two workers on localhost, on free ports, started and stopped by the test."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.procs: list[subprocess.Popen] = []
        py = sys.executable
        info = folder / "scheduler.json"
        self.logs = []
        self._start([py, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                     "--no-dashboard", "--scheduler-file", str(info), "--idle-timeout", "900"], "scheduler")
        deadline = time.monotonic() + 60
        while not info.exists() or not info.read_text().strip():
            self._alive()
            if time.monotonic() > deadline:
                raise RuntimeError("the scheduler wrote no address")
            time.sleep(0.2)
        time.sleep(0.2)
        self.address = json.loads(info.read_text())["address"]
        for i in (1, 2):
            self._start([py, "-m", "distributed.cli.dask_worker", self.address, "--nthreads", "2", "--no-nanny",
                         "--no-dashboard", "--host", "127.0.0.1", "--name", f"w{i}", "--death-timeout", "60"],
                        f"worker{i}")
        from distributed import Client
        with Client(self.address, timeout=30) as c:
            c.wait_for_workers(2, timeout=60)

    def _start(self, args: list[str], name: str) -> None:
        log = open(self.folder / f"{name}.log", "w")
        self.logs.append(log)
        self.procs.append(subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))

    def _alive(self) -> None:
        for p in self.procs:
            if p.poll() is not None:
                raise RuntimeError(f"{p.args[2]} ended with {p.returncode}")

    def stop(self) -> None:
        for p in reversed(self.procs):  # workers first, then the scheduler: each by its own process
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for log in self.logs:
            log.close()


class LocalAndDask(Folder):
    """A 3 x 3 line x load sweep on the local cores and on a localhost Dask cluster: the same table."""

    def test_the_same_table_both_ways(self) -> None:
        self.write("s.toml", LINE_X_LOAD)
        local = run(sweep_cmd("s.toml", "--sim", SIM, "--out", "local", "-j", "4"), cwd=self.dir)
        self.assertEqual(local.returncode, 0, local.stdout + local.stderr)
        self.assertEqual(local.stderr, "", "no progress bar without a terminal")
        cluster = DaskCluster(self.dir)
        try:
            remote = run(sweep_cmd("s.toml", "--sim", SIM, "--out", "dask", "--scheduler", cluster.address,
                                   "--connect-timeout", "30"), cwd=self.dir)
            # A warm start on the cluster: the snapshot's bytes travel to the workers.
            sim = warm_sweep(self, 'after = "state 204"\n')
            warm = run(sweep_cmd("warm.toml", "--sim", str(sim), "--out", "warm", "--no-plots", "--scheduler",
                                 cluster.address, "--connect-timeout", "30"), cwd=self.dir)
        finally:
            cluster.stop()
        self.assertEqual(remote.returncode, 0, remote.stdout + remote.stderr)
        self.assertEqual(warm.returncode, 0, warm.stdout + warm.stderr)
        self.assertEqual([r["plateau"] for r in json.loads((self.dir / "warm" / "results.json").read_text())["points"]],
                         ["snapshot: state 204"] * 3)
        # The two workers ran the points (two threads each, nine points: both took some).
        ran_on = {t["host"].split("/")[-1] for t in json.loads((self.dir / "dask" / "timing.json").read_text())["per_point"].values()}
        self.assertEqual(ran_on, {"w1", "w2"})
        for name in ("results.csv", "results.json"):
            self.assertEqual((self.dir / "local" / name).read_text(), (self.dir / "dask" / name).read_text(), name)
        table = json.loads((self.dir / "local" / "results.json").read_text())
        rows = table["points"]
        self.assertEqual([(r["line_V"], r["load_W"]) for r in rows],
                         [(v, w) for v in (190.0, 230.0, 260.0) for w in (330.0, 660.0, 990.0)])
        for r in rows:
            with self.subTest(point=r["point"]):
                self.assertEqual(r["status"], "ok")
                summary = json.loads((self.dir / "local" / "points" / r["point"] / "summary.json").read_text())
                last = summary["plateaus"][-1]
                self.assertEqual(r["power_factor"], last["power_factor"])
                self.assertEqual(r["bus_peak_to_peak_V"], last["bus_peak_to_peak_V"])
                self.assertAlmostEqual(r["line_voltage_rms_V"], r["line_V"], delta=0.01 * r["line_V"])
                self.assertAlmostEqual(r["output_power_W"], r["load_W"], delta=0.02 * r["load_W"])
                self.assertTrue(0.9 < r["efficiency"] < 1.0, r["efficiency"])
                scenario = tomllib.loads((self.dir / "local" / "points" / r["point"] / "scenario.toml").read_text())
                self.assertEqual((scenario["line"]["rms_V"], scenario["events"][0]["load"]["value"]),
                                 (r["line_V"], r["load_W"]))
        with open(self.dir / "local" / "results.csv") as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 9)
        for fig in vs.HEATMAP_FIGURES:
            for ext in ("png", "svg"):
                self.assertGreater((self.dir / "local" / "heatmaps" / f"{fig}.{ext}").stat().st_size, 1000)
        self.assertEqual((self.dir / "local" / "heatmaps" / "efficiency.svg").read_bytes(),
                         (self.dir / "dask" / "heatmaps" / "efficiency.svg").read_bytes())


if __name__ == "__main__":
    unittest.main(verbosity=2)
