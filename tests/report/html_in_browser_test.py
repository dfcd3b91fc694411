#!/usr/bin/python3
"""report.html of the default run in a real headless browser (Debian's chromium): every plot loads,
the harmonic tables are there, and a screenshot shows a page, not a blank.

    html_in_browser_test.py RUN_FOLDER

Skips (exit 77) only where chromium is not installed; the screenshot stays in RUN_FOLDER as
report-screenshot.png.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(browser, profile, *args):
    # --no-sandbox: CI runs as root in a container, where chromium's sandbox cannot start.
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
               "--user-data-dir=" + profile, "--virtual-time-budget=15000", *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=180)


def main(folder):
    browser = chromium()
    if browser is None:
        print("skipped: chromium is not installed")
        return SKIP
    page = os.path.abspath(os.path.join(folder, "report.html"))
    if not os.path.isfile(page):
        print("FAIL: %s is not there" % page)
        return 1
    url = "file://" + page
    failures = []
    with tempfile.TemporaryDirectory() as profile:
        dom = browse(browser, profile, "--dump-dom", url)
        if dom.returncode != 0:
            print(dom.stderr[-3000:])
            print("FAIL: chromium --dump-dom exit status %d" % dom.returncode)
            return 1
        marker = re.search(r'data-images="([^"]*)"', dom.stdout)
        if not marker or marker.group(1) != "loaded 2":
            failures.append("the plots did not load in the browser: %s" % (marker.group(1) if marker else "no marker"))
        if dom.stdout.count('class="harmonics"') != 3:
            failures.append("expected 3 harmonic tables, found %d" % dom.stdout.count('class="harmonics"'))
        if "Harmonics against IEC 61000-3-2 class A" not in dom.stdout:
            failures.append("no harmonics section")

        shot = os.path.join(folder, "report-screenshot.png")
        if os.path.exists(shot):
            os.unlink(shot)
        r = browse(browser, profile, "--window-size=1400,2600", "--screenshot=" + os.path.abspath(shot), url)
        if r.returncode != 0 or not os.path.isfile(shot):
            print(r.stderr[-3000:])
            failures.append("no screenshot (exit status %d)" % r.returncode)
        else:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.image as image
            import numpy as np
            pixels = image.imread(shot)[:, :, :3]
            height, width = pixels.shape[:2]
            if (width, height) != (1400, 2600):
                failures.append("screenshot is %dx%d, not 1400x2600" % (width, height))
            # A rendered page: text, table rules and plot lines darken a good share of the pixels,
            # and the page is not one colour.
            dark = float(np.mean(pixels.mean(axis=2) < 0.6))
            if dark < 0.01 or pixels.std() < 0.05:
                failures.append("the screenshot looks blank (%.2f %% dark pixels, spread %.3f)" % (100 * dark, pixels.std()))
            print("screenshot %s: %dx%d, %.1f %% dark pixels" % (shot, width, height, 100 * dark))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
