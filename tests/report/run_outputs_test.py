#!/usr/bin/python3
"""A run's output folder: the default run writes the dashboard and harmonic chart (PNG and SVG), the
harmonic table and report.html next to summary.json; the power-quality figures do not depend on the
CSV's decimation; the report script works without samples and with captures, and says when
matplotlib is missing.

    run_outputs_test.py VARNIX_SIM SCRIPT WORK_FOLDER [TEST ...]
"""

import csv
import json
import math
import os
import shutil
import subprocess
import sys
import unittest

SKIP = 77
SIM = SCRIPT = WORK = None


def has_matplotlib():
    return subprocess.run(["/usr/bin/python3", "-c", "import matplotlib"], capture_output=True).returncode == 0


def run_sim(folder, *args):
    shutil.rmtree(folder, ignore_errors=True)
    return subprocess.run([SIM, "--quiet", "--out", folder, *args], capture_output=True, text=True)


class DefaultRun(unittest.TestCase):
    """The default scenario with its defaults: the folder the HTML test reads (report-out/default)."""

    def test_the_folder_holds_the_plots_the_harmonic_table_and_the_page(self):
        folder = os.path.join(WORK, "default")
        r = run_sim(folder)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr)
        for name in ("summary.json", "samples.csv", "harmonics.csv", "dashboard.png", "dashboard.svg",
                     "harmonics.png", "harmonics.svg", "report.html"):
            path = os.path.join(folder, name)
            self.assertTrue(os.path.isfile(path), name)
            self.assertGreater(os.path.getsize(path), 1000, name)
        for name in ("dashboard.png", "harmonics.png"):
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)
        for name in ("dashboard.svg", "harmonics.svg"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                self.assertIn("<svg", f.read(2000), name)
        self.assertIn("Plots: " + os.path.join(folder, "dashboard.png"), r.stdout)
        # No temporary file left behind.
        self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [])

        with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
        plateaus = summary["plateaus"]
        self.assertEqual(len(plateaus), 3)
        with open(os.path.join(folder, "harmonics.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 3 * 39)
        for k, p in enumerate(plateaus):
            q = p["power_quality"]
            self.assertEqual(q["verdict"], "pass", p["label"])
            self.assertEqual([h["order"] for h in q["harmonics"]], list(range(2, 41)))
            # The table file holds the same figures as summary.json.
            table = [r for r in rows if r["plateau"] == str(k + 1)]
            self.assertEqual([float(r["rms_A"]) for r in table], [h["A"] for h in q["harmonics"]])
            self.assertEqual([r["status"] for r in table], [h["status"] for h in q["harmonics"]])
            # Power factor two ways: the energy ledger's source power, and the fundamental's
            # displacement times I1 / I rms.
            self.assertAlmostEqual(q["power_factor"], p["power_factor"], delta=2e-4)
            self.assertAlmostEqual(q["thd"], p["current_thd"], delta=1e-12)
        loaded = plateaus[2]["power_quality"]
        self.assertGreater(loaded["fundamental_A"], 14.0)
        self.assertLess(loaded["thd"], 0.03)
        self.assertGreater(loaded["power_factor"], 0.999)
        # The console prints the table.
        self.assertIn("harmonics  IEC 61000-3-2 class A over 40 whole line cycles: PASS", r.stdout)


class Decimation(unittest.TestCase):
    def test_the_power_quality_figures_do_not_come_from_the_csv(self):
        # --decimation 1 and 10 write CSVs ten times apart; the figures come from the run's own
        # steps. Where the sample file leaves the plant's steps alone, both runs give the same
        # figures to the bit; where a CSV row stops the plant at its instant, the simulation itself
        # moves by a few parts in 1e4 (docs/simulation.md) and the figures agree to that. (Reading
        # the CSV at decimation 10 gave a THD 13 % low: that is what this guards against.)
        figures = []
        for decimation in ("1", "10"):
            folder = os.path.join(WORK, "decimation-" + decimation)
            r = run_sim(folder, "--end", "6.6", "--decimation", decimation, "--no-plots")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
                summary = json.load(f)
            counters = summary["counters"]
            figures.append((summary["plateaus"], (counters["plant_steps"], counters["plant_gate_edges"])))
            shutil.rmtree(folder, ignore_errors=True)
        (a, steps_a), (b, steps_b) = figures
        self.assertEqual(len(a), 2)
        if steps_a == steps_b:
            # The sample file did not change the plant's steps: the figures are the very same.
            self.assertEqual([p["power_quality"] for p in a], [p["power_quality"] for p in b])
            return
        for pa, pb in zip(a, b):
            qa, qb = pa["power_quality"], pb["power_quality"]
            self.assertEqual(qa["whole_line_cycles"], qb["whole_line_cycles"])
            self.assertEqual(qa["verdict"], qb["verdict"])
            self.assertAlmostEqual(qa["thd"], qb["thd"], delta=2e-3 * qa["thd"])
            self.assertAlmostEqual(qa["power_factor"], qb["power_factor"], delta=1e-4)
            self.assertAlmostEqual(qa["current_rms_A"], qb["current_rms_A"], delta=1e-3 * qa["current_rms_A"])
            # The harmonics the judgement uses (above the disregard level) within 2 %, the rest
            # (tenths of a milliampere) within a milliampere.
            floor = min(qa["disregard_below_A"], qb["disregard_below_A"])
            for ha, hb in zip(qa["harmonics"], qb["harmonics"]):
                significant = max(ha["A"], hb["A"]) >= floor
                delta = 0.02 * ha["A"] if significant else 1e-3
                self.assertAlmostEqual(ha["A"], hb["A"], delta=delta, msg="order %d" % ha["order"])


class Script(unittest.TestCase):
    """The report script on hand-made folders."""

    def folder_with_summary(self, name):
        folder = os.path.join(WORK, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(os.path.join(WORK, "default", "summary.json"), folder)
        return folder

    def test_without_samples_and_with_a_capture_every_file_is_written(self):
        folder = self.folder_with_summary("script-capture")
        path = os.path.join(folder, "summary.json")
        with open(path, encoding="utf-8") as f:
            summary = json.load(f)
        summary["captures"] = [{"name": "load_step", "trigger_s": 7.002}]
        with open(path, "w", encoding="utf-8") as f:
            json.dump(summary, f)
        with open(os.path.join(folder, "capture-load_step.csv"), "w") as f:
            f.write("t_s,line_current_A,VbusU16\n")
            for k in range(200):
                t = 7.0 + k * 25.5e-6
                f.write("%.9f,%.4f,%d\n" % (t, 20 * math.sin(2 * math.pi * 50 * t), 3000 + k))
        r = subprocess.run(["/usr/bin/python3", SCRIPT, folder], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name in ("dashboard.png", "dashboard.svg", "harmonics.png", "harmonics.svg", "report.html"):
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        with open(os.path.join(folder, "report.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("load_step", page)
        self.assertIn("wrote no samples.csv", page)
        with open(os.path.join(folder, "dashboard.svg"), encoding="utf-8") as f:
            drawing = f.read()
        self.assertIn("capture load_step", drawing)
        self.assertIn("trigger", drawing)

    def test_the_same_folder_gives_the_same_bytes(self):
        folder = self.folder_with_summary("script-twice")
        names = ("dashboard.png", "dashboard.svg", "harmonics.png", "harmonics.svg", "report.html")
        contents = []
        for _ in range(2):
            r = subprocess.run(["/usr/bin/python3", SCRIPT, folder], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            contents.append([open(os.path.join(folder, n), "rb").read() for n in names])
        for name, a, b in zip(names, *contents):
            self.assertEqual(a, b, name)

    def test_hostile_text_in_the_summary_is_escaped_in_the_page(self):
        folder = self.folder_with_summary("script-escape")
        path = os.path.join(folder, "summary.json")
        with open(path, encoding="utf-8") as f:
            summary = json.load(f)
        summary["scenario"]["description"] = "<script>alert(1)</script> & more"
        with open(path, "w", encoding="utf-8") as f:
            json.dump(summary, f)
        r = subprocess.run(["/usr/bin/python3", SCRIPT, folder], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(folder, "report.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertNotIn("<script>alert", page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more", page)

    def test_missing_matplotlib_or_summary_is_said_and_nothing_is_written(self):
        folder = self.folder_with_summary("script-missing")
        # -S: without the site packages Debian's matplotlib cannot be imported.
        r = subprocess.run(["/usr/bin/python3", "-S", SCRIPT, folder], capture_output=True, text=True)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("matplotlib is not installed", r.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["summary.json"])
        os.unlink(os.path.join(folder, "summary.json"))
        r = subprocess.run(["/usr/bin/python3", SCRIPT, folder], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("summary.json", r.stderr)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    SIM, SCRIPT, WORK = sys.argv[1:4]
    os.makedirs(WORK, exist_ok=True)
    if not has_matplotlib():
        print("skipped: /usr/bin/python3 has no matplotlib (install python3-matplotlib)")
        sys.exit(SKIP)
    result = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
