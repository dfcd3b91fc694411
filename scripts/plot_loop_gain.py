#!/usr/bin/python3
"""Bode plot of a loop-gain CSV written by varnix-sim --loop-gain.

usage: plot_loop_gain.py FILE.csv   (writes FILE.png and FILE.svg next to it)

Runs on Debian's python3 with python3-matplotlib (scripts/install-deps.sh installs it).
"""
import csv
import json
import math
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(argv):
    if len(argv) != 2:
        print("usage: plot_loop_gain.py FILE.csv", file=sys.stderr)
        return 2
    path = Path(argv[1])
    with path.open(newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        print(f"plot_loop_gain.py: {path}: no points", file=sys.stderr)
        return 1
    col = lambda name: [float(r[name]) for r in rows]  # noqa: E731
    f_hz, gain, phase, gain2, phase2 = col("f_Hz"), col("gain_dB"), col("phase_deg"), col("gain2_dB"), col("phase2_deg")
    margins = {}
    meta = path.with_suffix(".json")
    if meta.exists():
        margins = json.loads(meta.read_text())

    fig, (ax_g, ax_p) = plt.subplots(2, 1, sharex=True, figsize=(8, 7))
    ax_g.semilogx(f_hz, gain, "o-", label="first amplitude")
    ax_g.semilogx(f_hz, gain2, "x--", label="second amplitude")
    ax_g.axhline(0.0, color="gray", lw=0.8)
    ax_g.set_ylabel("|T| (dB)")
    ax_g.grid(True, which="both", alpha=0.3)
    ax_g.legend()
    ax_p.semilogx(f_hz, phase, "o-")
    ax_p.semilogx(f_hz, phase2, "x--")
    ax_p.axhline(-180.0, color="gray", lw=0.8)
    ax_p.set_ylabel("phase of T (deg)")
    ax_p.set_xlabel("injection frequency (Hz)")
    ax_p.grid(True, which="both", alpha=0.3)
    title = f"Loop gain of the {margins.get('loop', path.stem)} loop"
    if margins.get("operating_point"):
        title += f" at {margins['operating_point']}"
    fc, pm = margins.get("crossover_Hz"), margins.get("phase_margin_deg")
    if fc is not None and pm is not None and math.isfinite(fc):
        ax_g.axvline(fc, color="red", lw=0.8, ls=":")
        ax_p.axvline(fc, color="red", lw=0.8, ls=":")
        title += f"\ncrossover {fc:.2f} Hz, phase margin {pm:.1f} deg"
    gm = margins.get("gain_margin_dB")
    if gm is not None:
        title += f", gain margin {gm:.1f} dB"
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path.with_suffix(".png"), dpi=110)
    fig.savefig(path.with_suffix(".svg"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
