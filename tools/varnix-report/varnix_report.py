#!/usr/bin/python3
"""Plots and an HTML page for a varnix-sim run's output folder.

    /usr/bin/python3 tools/varnix-report/varnix_report.py OUTPUT_FOLDER

Reads summary.json (required), samples.csv and capture-<name>.csv (when there) from the folder and
writes next to them:

  dashboard.png, dashboard.svg   line voltage and current, bus voltage, phase currents, run state
                                 and modes over the whole run (min/max per pixel column, so no peak
                                 is lost), then one row per capture file, zoomed on its window
  harmonics.png, harmonics.svg   per plateau, the line current's harmonics 2 ... 40 against the
                                 IEC 61000-3-2 class A limits (bars coloured by their judgement)
  report.html                    the summary, both plots and the harmonic tables in one page

Exit status: 0 written; 1 the folder or its summary.json could not be read or a file could not be
written; 2 bad command line; 3 matplotlib is not installed (nothing written).
Every file is written under a temporary name and renamed when complete.
"""

import csv
import html
import json
import math
import os
import sys
import tempfile

EXIT_IO = 1
EXIT_USAGE = 2
EXIT_NO_MATPLOTLIB = 3

ENVELOPE_COLUMNS = 1500  # min/max pairs per trace over the whole run

STATUS_COLOURS = {
    "within": "#2e7d32",
    "within_150_percent": "#ef6c00",
    "exceeds": "#c62828",
    "disregarded": "#9e9e9e",
    "not measured": "#9e9e9e",
}


class ReportError(Exception):
    pass


def read_csv_columns(path, max_columns=None):
    """The numeric columns of a CSV file with a header row, as lists of floats (by header name)."""
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        reader = csv.reader(f)
        try:
            header = next(reader)
        except StopIteration:
            return [], {}
        columns = [[] for _ in header]
        for row in reader:
            if len(row) != len(header):
                continue  # a cut-off last row
            for k, text in enumerate(row):
                try:
                    columns[k].append(float(text))
                except ValueError:
                    columns[k].append(math.nan)
    names, data = [], {}
    for name, values in zip(header, columns):
        if values and not all(math.isnan(v) for v in values):
            names.append(name)
            data[name] = values
    if max_columns is not None:
        names = names[:max_columns]
    return names, data


def envelope(np, t, y, columns=ENVELOPE_COLUMNS):
    """Min and max of y in each of `columns` equal stretches of t, as one line that visits both."""
    t = np.asarray(t)
    y = np.asarray(y)
    if len(t) <= 2 * columns:
        return t, y
    edges = np.linspace(t[0], t[-1], columns + 1)
    index = np.searchsorted(t, edges)
    out_t, out_y = [], []
    for a, b in zip(index[:-1], index[1:]):
        if b <= a:
            continue
        chunk = y[a:b]
        lo, hi = int(np.argmin(chunk)), int(np.argmax(chunk))
        for k in sorted((lo, hi)):
            out_t.append(t[a + k])
            out_y.append(chunk[k])
    return np.asarray(out_t), np.asarray(out_y)


def atomic_save(folder, name, save):
    """Calls save(temporary path), then renames the file to `name` in `folder`."""
    suffix = os.path.splitext(name)[1]
    fd, tmp = tempfile.mkstemp(prefix="." + name + ".", suffix=suffix, dir=folder)
    os.close(fd)
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(tmp, 0o666 & ~mask)  # as an ordinary new file (mkstemp makes it private)
    try:
        save(tmp)
        os.replace(tmp, os.path.join(folder, name))
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def save_figure(fig, path, name):
    """PNG or SVG by the name's suffix, without the creation date: the same run gives the same bytes."""
    kind = name.rsplit(".", 1)[1]
    metadata = {"Date": None} if kind == "svg" else {}
    fig.savefig(path, dpi=110, format=kind, metadata=metadata)


def state_steps_from_timeline(summary, event):
    """(times, values) of a timeline event kind, from 0 (unknown before its first change: NaN) to the
    end of the run. The timeline lists at most 24 changes of each kind."""
    times, values = [0.0], [math.nan]
    for e in summary.get("timeline", []):
        if e.get("event") == event and e.get("t_s") is not None:
            times.append(e["t_s"])
            values.append(e.get("value", 0))
    times.append(summary["scenario"].get("end_s") or times[-1])
    values.append(values[-1])
    return times, values


def mark_run(ax, summary):
    """Scenario events as dotted lines, measured plateau windows shaded."""
    for e in summary.get("scenario_events", []):
        if e.get("t_s") is not None:
            ax.axvline(e["t_s"], color="#555555", linestyle=":", linewidth=0.8)
    for p in summary.get("plateaus", []):
        q = p.get("power_quality") or {}
        a, b = q.get("from_s"), q.get("to_s")
        if a is not None and b is not None and b > a:
            ax.axvspan(a, b, color="#1565c0", alpha=0.06, linewidth=0)


def plot_dashboard(plt, np, folder, summary, samples, captures):
    names, data = samples
    has = lambda *cols: data and all(c in data for c in cols)
    rows = 5 + len(captures)
    fig = plt.figure(figsize=(13, 2.4 * rows + 0.6))
    grid = fig.add_gridspec(rows, 1, hspace=0.55)
    title = "Varnix run: %s" % summary["scenario"].get("name", "?")
    fig.suptitle(title, fontsize=13)
    height = 2.4 * rows + 0.6
    fig.subplots_adjust(top=1.0 - 0.75 / height, bottom=0.6 / height)
    t = np.asarray(data["t_s"]) if has("t_s") else None

    def trace(ax, column, label, colour, scale=1.0):
        tt, yy = envelope(np, t, np.asarray(data[column]) * scale)
        ax.plot(tt, yy, color=colour, linewidth=0.6, label=label)

    def missing(ax, what):
        ax.text(0.5, 0.5, "%s: not in this run's samples.csv%s" % (what, "" if data else " (no samples.csv: run with CSV on)"),
                ha="center", va="center", transform=ax.transAxes, color="#777777")

    whole = []
    ax = fig.add_subplot(grid[0])
    whole.append(ax)
    ax.set_title("line", fontsize=10, loc="left")
    if has("t_s", "source_V", "line_current_A"):
        trace(ax, "source_V", "source voltage", "#1565c0")
        ax.set_ylabel("V")
        ax2 = ax.twinx()
        tt, yy = envelope(np, t, np.asarray(data["line_current_A"]))
        ax2.plot(tt, yy, color="#c62828", linewidth=0.6, label="line current")
        ax2.set_ylabel("A", color="#c62828")
        ax.legend(loc="upper left", fontsize=8)
        ax2.legend(loc="upper right", fontsize=8)
    else:
        missing(ax, "line voltage and current")

    def waveform_panel(row, title, unit, traces):
        ax = fig.add_subplot(grid[row], sharex=whole[0])
        whole.append(ax)
        ax.set_title(title, fontsize=10, loc="left")
        if has("t_s", *[column for column, _, _ in traces]):
            for column, label, colour in traces:
                trace(ax, column, label, colour)
            ax.set_ylabel(unit)
            ax.legend(loc="upper left", fontsize=8)
        else:
            missing(ax, title)

    waveform_panel(1, "bus", "V", [("bus_V", "bus voltage", "#6a1b9a")])
    waveform_panel(2, "phase currents", "A", [("phase_a_A", "phase A", "#2e7d32"), ("phase_b_A", "phase B", "#ef6c00")])

    ax = fig.add_subplot(grid[3], sharex=whole[0])
    whole.append(ax)
    ax.set_title("run state", fontsize=10, loc="left")
    if has("t_s", "RunStateU16"):
        ax.step(t, data["RunStateU16"], where="post", color="#000000", linewidth=0.9)
    else:
        st, sv = state_steps_from_timeline(summary, "run_state")
        ax.step(st, sv, where="post", color="#000000", linewidth=0.9)
        ax.set_title("run state (from the timeline)", fontsize=10, loc="left")
    ax.set_ylabel("state")

    # Modes as lanes: each flag high or low in a lane of its own.
    ax = fig.add_subplot(grid[4], sharex=whole[0])
    whole.append(ax)
    ax.set_title("mode", fontsize=10, loc="left")
    lanes = [("SingleFlag", "phase_mode", "single phase", "#ef6c00"),
             ("Burst_flag", "burst", "burst", "#1565c0"),
             ("relay_closed", "relay_contact", "relay closed", "#2e7d32"),
             ("Ibus_over_port_flag", None, "port brake latched", "#c62828"),
             ("Vbus_over_cmp_flag", None, "bus comparator latched", "#6a1b9a")]
    ticks, labels = [], []
    for k, (column, event, label, colour) in enumerate(lanes):
        if has("t_s", column):
            lt, lv = t, np.asarray(data[column], dtype=float)
        elif event is not None and not data:
            lt, lv = state_steps_from_timeline(summary, event)
            lv = np.asarray(lv, dtype=float)
        else:
            continue
        ax.step(lt, (np.nan_to_num(lv) != 0) * 0.7 + k, where="post", color=colour, linewidth=0.9)
        ticks.append(k + 0.35)
        labels.append(label)
    ax.set_yticks(ticks)
    ax.set_yticklabels(labels, fontsize=8)
    ax.set_ylim(-0.3, len(lanes))
    ax.set_xlabel("time [s]")
    for a in whole:
        mark_run(a, summary)
        a.grid(True, alpha=0.3)

    # One row per capture: its own columns over its window.
    for k, (name, (cnames, cdata)) in enumerate(captures):
        ax = fig.add_subplot(grid[5 + k])
        ax.set_title("capture %s" % name, fontsize=10, loc="left")
        if not cnames:
            ax.text(0.5, 0.5, "no data", ha="center", va="center", transform=ax.transAxes)
            continue
        time_name = cnames[0]
        ct = np.asarray(cdata[time_name])
        colours = ["#1565c0", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a", "#00838f"]
        axes = [ax]
        for j, column in enumerate(cnames[1:7]):
            target = ax if j == 0 else ax.twinx()
            if j > 1:
                target.spines["right"].set_position(("axes", 1.0 + 0.06 * (j - 1)))
            if j > 0:
                axes.append(target)
            target.plot(ct, cdata[column], color=colours[j], linewidth=0.8, label=column)
            target.tick_params(axis="y", colors=colours[j], labelsize=7)
        handles = [h for a in axes for h in a.get_legend_handles_labels()[0]]
        labels = [l for a in axes for l in a.get_legend_handles_labels()[1]]
        ax.legend(handles, labels, loc="upper left", fontsize=7, ncol=3)
        # The trigger instant, as summary.json's captures[] gives it.
        for c in summary.get("captures", []) or []:
            if isinstance(c, dict) and c.get("name") == name and c.get("trigger_s") is not None:
                ax.axvline(c["trigger_s"], color="#000000", linestyle="--", linewidth=0.9)
                ax.text(c["trigger_s"], 0.98, " trigger", transform=ax.get_xaxis_transform(), fontsize=7, va="top")
        ax.set_xlabel("%s (window %.6f ... %.6f)" % (time_name, ct[0], ct[-1]))
        ax.set_xlim(ct[0], ct[-1])
        ax.grid(True, alpha=0.3)

    for name in ("dashboard.png", "dashboard.svg"):
        atomic_save(folder, name, lambda p, n=name: save_figure(fig, p, n))
    plt.close(fig)


def measured_plateaus(summary):
    out = []
    for i, p in enumerate(summary.get("plateaus", [])):
        q = p.get("power_quality")
        if q and q.get("verdict") in ("pass", "fail"):
            out.append((i + 1, p, q))
    return out


def plot_harmonics(plt, np, folder, summary):
    plateaus = measured_plateaus(summary)
    rows = max(1, len(plateaus))
    fig, axes = plt.subplots(rows, 1, figsize=(12, 3.6 * rows + 0.4), squeeze=False)
    fig.suptitle("Line current harmonics against IEC 61000-3-2 class A: %s" % summary["scenario"].get("name", "?"),
                 fontsize=12)
    if not plateaus:
        ax = axes[0][0]
        ax.text(0.5, 0.5, "no plateau with whole line cycles and line current to analyse", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
    for ax, (number, p, q) in zip(axes[:, 0], plateaus):
        h = q["harmonics"]
        orders = np.array([x["order"] for x in h])
        values = np.array([x["A"] or 0.0 for x in h])
        limits = np.array([x["limit_A"] for x in h])
        colours = [STATUS_COLOURS.get(x["status"], "#9e9e9e") for x in h]
        floor = 1e-4
        ax.bar(orders, np.maximum(values, floor), color=colours, width=0.7, label="measured (mean)")
        ax.step(orders, limits, where="mid", color="#000000", linewidth=1.2, label="class A limit")
        odd_high = (orders >= 21) & (orders <= 39) & (orders % 2 == 1)
        ax.plot(orders[odd_high], 1.5 * limits[odd_high], "k_", markersize=9, label="150 % (orders 21 ... 39)")
        windows = [x.get("window_max_A") for x in h]
        if any(w is not None for w in windows):
            ax.plot(orders, [w if w is not None and w > floor else np.nan for w in windows], "v", color="#37474f",
                    markersize=3, label="largest 200 ms window")
        disregard = q.get("disregard_below_A")
        if disregard:
            ax.axhline(disregard, color="#9e9e9e", linestyle="--", linewidth=0.8, label="disregarded below")
        ax.set_yscale("log")
        ax.set_ylim(floor, max(3.0, float(np.nanmax(values)) * 2.0))
        ax.set_xlim(1.3, 40.7)
        ax.set_xticks(range(2, 41, 2))
        ax.set_ylabel("A rms")
        verdict = q["verdict"].upper() + ("" if q.get("in_scope") else " (outside the limits' scope)")
        ax.set_title("plateau %d: %s  -  %s, THD %.2f %%, PF %.4f, displacement %.4f, POHC %.3f A (limit %.3f A)"
                     % (number, p["label"], verdict, 100.0 * (q.get("thd") or 0.0), q.get("power_factor") or 0.0,
                        q.get("displacement_factor") or 0.0, q.get("pohc_A") or 0.0, q.get("pohc_limit_A") or 0.0),
                     fontsize=9, loc="left")
        ax.grid(True, which="both", axis="y", alpha=0.25)
        ax.legend(fontsize=7, loc="upper right", ncol=3)
    axes[-1][0].set_xlabel("harmonic order")
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    for name in ("harmonics.png", "harmonics.svg"):
        atomic_save(folder, name, lambda p, n=name: save_figure(fig, p, n))
    plt.close(fig)


def fmt(v, pattern="%.4g", none="-"):
    if v is None:
        return none
    try:
        return pattern % v
    except TypeError:
        return html.escape(str(v))


def write_html(folder, summary, captures, has_samples):
    e = html.escape
    sc = summary["scenario"]
    v = summary.get("verdict", {})
    parts = []
    add = parts.append
    add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
    add("<title>Varnix run: %s</title>\n" % e(sc.get("name", "?")))
    add("""<style>
body { font-family: sans-serif; margin: 1.5em; color: #212121; max-width: 1400px; }
table { border-collapse: collapse; margin: 0.5em 0 1.2em 0; font-size: 0.9em; }
th, td { border: 1px solid #bdbdbd; padding: 2px 8px; text-align: right; }
th { background: #eeeeee; } td.text { text-align: left; }
.pass { color: #2e7d32; font-weight: bold; } .fail { color: #c62828; font-weight: bold; }
.exceeds { background: #ffcdd2; } .within_150_percent { background: #ffe0b2; } .disregarded { color: #9e9e9e; }
img { max-width: 100%; border: 1px solid #e0e0e0; }
</style>
</head>
<body>
""")
    add("<h1>Varnix run: %s</h1>\n" % e(sc.get("name", "?")))
    if sc.get("description"):
        add("<p>%s</p>\n" % e(sc["description"]))
    add("<p>%s, %s s simulated. Verdict: <b>%s</b> (exit status %s).</p>\n"
        % (e(sc.get("mode", "")), fmt(sc.get("end_s"), "%.4g"), e(str(v.get("level", "?"))), e(str(v.get("exit_code", "?")))))

    add("<h2>Findings</h2>\n<table><tr><th>level</th><th>kind</th><th>instant [s]</th><th>figure</th></tr>\n")
    for f in v.get("findings", []):
        add("<tr><td class=\"text\">%s</td><td class=\"text\">%s</td><td>%s</td><td class=\"text\">%s%s</td></tr>\n"
            % (e(f.get("level", "")), e(f.get("kind", "")), fmt(f.get("t_s"), "%.6f"), e(f.get("text", "")),
               " [accepted: its [expect] bound held]" if f.get("accepted_by_expectation") else ""))
    add("</table>\n")
    if v.get("expectations"):
        add("<h2>Expectations</h2>\n<table><tr><th>key</th><th>held</th><th>detail</th></tr>\n")
        for x in v["expectations"]:
            add("<tr><td class=\"text\">%s</td><td class=\"%s\">%s</td><td class=\"text\">%s</td></tr>\n"
                % (e(x.get("key", "")), "pass" if x.get("held") else "fail", "held" if x.get("held") else "FAILED",
                   e(x.get("detail", ""))))
        add("</table>\n")

    add("<h2>Plateaus</h2>\n<table><tr><th>#</th><th>plateau</th><th>measured [s]</th><th>bus mean [V]</th>"
        "<th>input [W]</th><th>line [A rms]</th><th>PF</th><th>displacement</th><th>THD [%]</th>"
        "<th>POHC [A]</th><th>class A</th></tr>\n")
    for i, p in enumerate(summary.get("plateaus", [])):
        q = p.get("power_quality") or {}
        verdict = q.get("verdict", "-")
        note = "" if q.get("in_scope", True) or not q.get("scope_note") else " (%s)" % q["scope_note"]
        add("<tr><td>%d</td><td class=\"text\">%s</td><td>%s ... %s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>%s</td><td>%s</td><td>%s</td><td class=\"text %s\">%s%s</td></tr>\n"
            % (i + 1, e(p.get("label", "")), fmt(p.get("measured_from_s"), "%.3f"), fmt(p.get("measured_to_s"), "%.3f"),
               fmt(p.get("bus_mean_V"), "%.2f"), fmt(p.get("input_power_W"), "%.1f"), fmt(q.get("current_rms_A"), "%.3f"),
               fmt(q.get("power_factor"), "%.4f"), fmt(q.get("displacement_factor"), "%.4f"),
               fmt(None if q.get("thd") is None else 100.0 * q["thd"], "%.2f"), fmt(q.get("pohc_A"), "%.4f"),
               e(verdict), e(verdict.upper()), e(note)))
    add("</table>\n")

    add("<h2>Dashboard</h2>\n")
    if not has_samples:
        add("<p>This run wrote no samples.csv: the waveform panels are empty; run states come from the timeline.</p>\n")
    if captures:
        add("<p>Captures: %s.</p>\n" % ", ".join(e(name) for name, _ in captures))
    add("<p><img src=\"dashboard.svg\" alt=\"dashboard\"></p>\n")
    add("<h2>Harmonics against IEC 61000-3-2 class A</h2>\n<p><img src=\"harmonics.svg\" alt=\"harmonics\"></p>\n")
    add("<p>Mean over the plateau's whole line cycles, computed in the run from every step of the plant; the largest "
        "200 ms window value is checked against 150 % of each limit (no 1.5 s smoothing filter). Orders 21 ... 39 may "
        "reach 150 % of their limits while the partial odd harmonic current (POHC) holds its own. Harmonics below "
        "0.6 % of the input current or below 5 mA are disregarded.</p>\n")
    for number, p, q in measured_plateaus(summary):
        add("<h3>Plateau %d: %s &mdash; <span class=\"%s\">%s</span></h3>\n"
            % (number, e(p.get("label", "")), e(q["verdict"]), e(q["verdict"].upper())))
        if q.get("reason"):
            add("<p>%s</p>\n" % e(q["reason"]))
        if q.get("scope_note"):
            add("<p>Outside the limits' scope: %s.</p>\n" % e(q["scope_note"]))
        add("<p>%s whole line cycles from %s s; fundamental %s A of %s A rms; THD %s %%, PF %s, displacement %s; "
            "POHC %s A (limit %s A); disregarded below %s mA.</p>\n"
            % (fmt(q.get("whole_line_cycles"), "%d"), fmt(q.get("from_s"), "%.4f"), fmt(q.get("fundamental_A"), "%.3f"),
               fmt(q.get("current_rms_A"), "%.3f"), fmt(None if q.get("thd") is None else 100 * q["thd"], "%.2f"),
               fmt(q.get("power_factor"), "%.4f"), fmt(q.get("displacement_factor"), "%.4f"), fmt(q.get("pohc_A"), "%.4f"),
               fmt(q.get("pohc_limit_A"), "%.4f"), fmt(None if q.get("disregard_below_A") is None else 1e3 * q["disregard_below_A"], "%.1f")))
        add("<table class=\"harmonics\"><tr><th>order</th><th>I [mA]</th><th>limit [mA]</th><th>of limit [%]</th>"
            "<th>margin [mA]</th><th>largest 200 ms window [mA]</th><th>judgement</th></tr>\n")
        for x in q["harmonics"]:
            status = x.get("status", "")
            add("<tr class=\"%s\"><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td class=\"text\">%s</td></tr>\n"
                % (e(status), x["order"], fmt(None if x.get("A") is None else 1e3 * x["A"], "%.2f"),
                   fmt(1e3 * x["limit_A"], "%.1f"), fmt(x.get("percent_of_limit"), "%.1f"),
                   fmt(None if x.get("margin_A") is None else 1e3 * x["margin_A"], "%.1f"),
                   fmt(None if x.get("window_max_A") is None else 1e3 * x["window_max_A"], "%.2f"), e(status)))
        add("</table>\n")
    # The page states whether every plot loaded (read by the headless-browser test).
    add("""<script>
window.addEventListener("load", function () {
  var images = document.images, broken = [];
  for (var i = 0; i < images.length; ++i)
    if (!images[i].complete || images[i].naturalWidth === 0) broken.push(images[i].getAttribute("src"));
  document.body.setAttribute("data-images", broken.length ? "broken: " + broken.join(" ") : "loaded " + images.length);
});
</script>
</body>
</html>
""")
    text = "".join(parts)

    def save(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    atomic_save(folder, "report.html", save)


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        sys.stderr.write(__doc__)
        return 0 if len(argv) == 2 else EXIT_USAGE
    folder = argv[1]
    try:
        with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
    except (OSError, ValueError) as err:
        sys.stderr.write("varnix_report: cannot read %s: %s\n" % (os.path.join(folder, "summary.json"), err))
        return EXIT_IO
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import numpy as np
    except ImportError as err:
        sys.stderr.write("varnix_report: matplotlib is not installed (%s)\n" % err)
        return EXIT_NO_MATPLOTLIB
    matplotlib.rcParams["svg.hashsalt"] = "varnix"  # the same run gives the same SVG
    matplotlib.rcParams["path.simplify"] = True
    try:
        samples_path = os.path.join(folder, "samples.csv")
        samples = read_csv_columns(samples_path) if os.path.isfile(samples_path) else ([], {})
        captures = []
        for name in sorted(os.listdir(folder)):
            if name.startswith("capture-") and name.endswith(".csv"):
                captures.append((name[len("capture-"):-len(".csv")], read_csv_columns(os.path.join(folder, name))))
        plot_dashboard(plt, np, folder, summary, samples, captures)
        plot_harmonics(plt, np, folder, summary)
        write_html(folder, summary, captures, bool(samples[1]))
    except (OSError, ValueError, KeyError) as err:
        sys.stderr.write("varnix_report: %s\n" % err)
        return EXIT_IO
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
