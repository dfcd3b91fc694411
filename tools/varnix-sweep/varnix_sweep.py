"""varnix-sweep: runs one scenario over a grid of operating points and tabulates the results.

A sweep file (TOML) names a base scenario and axes, each a list of values for one or more keys of
the scenario (line rms, frequency, load, any board parameter), or a list of seeds that draw the
board's tolerances. Every point of the full-factorial product becomes a scenario file of its own
(the base with the point's values), is checked by the simulator itself (`varnix-sim --check`) and
runs as one `varnix-sim` process: on the local cores by default, or as one task per point on a
Dask distributed cluster (`--scheduler`). The summary figures of every point go into one table
(results.csv, results.json) and heat maps (PNG/SVG) over two of the axes.

Runs under Debian's /usr/bin/python3 (tomllib, matplotlib, distributed).
"""
from __future__ import annotations

import argparse
import concurrent.futures
import csv
import io
import itertools
import json
import math
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

PROG = "varnix-sweep"

# Exit status.
EXIT_OK = 0  # every point ran and its run exited 0
EXIT_UNUSABLE = 1  # unusable sweep file, base scenario, simulator, scheduler or output folder
EXIT_USAGE = 2  # bad command line
EXIT_POINTS_FAILED = 4  # the table is written, and at least one point is marked failed
EXIT_INTERRUPTED = 130

# The simulator's snapshot options (warm start). A sweep with [warm_start] asks the simulator's
# --help for them and is refused with a one-line error when they are missing; nothing else here
# depends on their names.
SNAPSHOT_SAVE_OPTION = "--save-snapshot"  # FILE: where the preparing run writes its snapshot
SNAPSHOT_AT_OPTION = "--snapshot-at"  # WHEN: a milestone ("state 204") or an instant in seconds
SNAPSHOT_START_OPTION = "--warm-start"  # FILE: start the run from this snapshot

# Milestones a scenario event can wait for; the same names say when a snapshot is taken.
MILESTONES = ("state 192", "state 193", "state 194", "state 195", "state 204", "input fault cleared",
              "relay closed")


class SweepError(Exception):
    """A refusal for the user: one line, exit status EXIT_UNUSABLE."""


# --------------------------------------------------------------------------------------------------
# TOML: key paths into a scenario, and writing a scenario back
# --------------------------------------------------------------------------------------------------

_KEY_PIECE = re.compile(r"([A-Za-z0-9_-]+)((?:\[\d+\])*)")


def parse_key_path(path: str) -> list[str | int]:
    """'events[0].load.value' -> ['events', 0, 'load', 'value']."""
    if not isinstance(path, str) or not path:
        raise SweepError(f"{path!r} is not a key path (like line.rms_V or events[0].load.value)")
    parts: list[str | int] = []
    for piece in path.split("."):
        m = _KEY_PIECE.fullmatch(piece)
        if not m:
            raise SweepError(f"{path!r} is not a key path (like line.rms_V or events[0].load.value)")
        parts.append(m.group(1))
        parts.extend(int(i) for i in re.findall(r"\[(\d+)\]", m.group(2)))
    return parts


def format_key_path(parts: list[str | int]) -> str:
    text = ""
    for p in parts:
        text += f"[{p}]" if isinstance(p, int) else (f".{p}" if text else p)
    return text


def get_value(doc: dict, parts: list[str | int]) -> Any:
    """The value at a key path, or None when the base does not set it."""
    node: Any = doc
    for p in parts:
        if isinstance(p, int):
            if not isinstance(node, list) or p >= len(node):
                return None
        elif not isinstance(node, dict) or p not in node:
            return None
        node = node[p]
    return node


def set_value(doc: dict, parts: list[str | int], value: Any) -> None:
    """Sets the value at a key path. Tables on the way are created (the simulator then says whether
    the key exists); array entries must exist in the base."""
    node: Any = doc
    for i, p in enumerate(parts):
        last = i == len(parts) - 1
        where = format_key_path(parts[: i + 1])
        if isinstance(p, int):
            if not isinstance(node, list):
                raise SweepError(f"{format_key_path(parts[:i])} is not an array in the base scenario")
            if p >= len(node):
                raise SweepError(f"{where}: the base scenario has {len(node)} entr{'y' if len(node) == 1 else 'ies'}"
                                 f" in {format_key_path(parts[:i])}")
        elif not isinstance(node, dict):
            raise SweepError(f"{format_key_path(parts[:i])} is not a table in the base scenario")
        if last:
            node[p] = value
        else:
            if isinstance(p, str) and p not in node:
                node[p] = [] if isinstance(parts[i + 1], int) else {}
            node = node[p]


def toml_string(s: str) -> str:
    out = ['"']
    escapes = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r", "\b": "\\b", "\f": "\\f"}
    for ch in s:
        c = ord(ch)
        if ch in escapes:
            out.append(escapes[ch])
        elif c < 0x20 or c >= 0x7F:  # everything outside printable ASCII as an escape
            out.append(f"\\u{c:04X}" if c <= 0xFFFF else f"\\U{c:08X}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


_BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")


def toml_key(k: str) -> str:
    return k if _BARE_KEY.fullmatch(k) else toml_string(k)


def toml_value(v: Any) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        if math.isnan(v):
            return "nan"
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        return repr(v)  # shortest text that reads back as the same double
    if isinstance(v, str):
        return toml_string(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{toml_key(k)} = {toml_value(x)}" for k, x in v.items()) + " }" if v else "{}"
    raise SweepError(f"a value of type {type(v).__name__} cannot go into a scenario")


def _is_table_array(v: Any) -> bool:
    return isinstance(v, list) and bool(v) and all(isinstance(x, dict) for x in v)


def toml_dumps(doc: dict) -> str:
    """A scenario document as TOML: top-level tables as [table], arrays of tables as [[array]], and
    anything deeper inline (the shape of a scenario file)."""
    lines = [f"{toml_key(k)} = {toml_value(v)}" for k, v in doc.items()
             if not isinstance(v, dict) and not _is_table_array(v)]
    for k, v in doc.items():
        if isinstance(v, dict):
            lines += ["", f"[{toml_key(k)}]"] + [f"{toml_key(a)} = {toml_value(b)}" for a, b in v.items()]
        elif _is_table_array(v):
            for item in v:
                lines += ["", f"[[{toml_key(k)}]]"] + [f"{toml_key(a)} = {toml_value(b)}" for a, b in item.items()]
    return "\n".join(lines) + "\n"


# --------------------------------------------------------------------------------------------------
# The sweep file
# --------------------------------------------------------------------------------------------------

@dataclass
class Target:
    """One scenario key an axis sets: the axis value times `scale` (1 for non-numbers)."""
    key: str
    parts: list[str | int]
    scale: float | None = None


@dataclass
class Axis:
    name: str
    values: list[Any]
    targets: list[Target] = field(default_factory=list)
    is_seed: bool = False


@dataclass
class Tolerance:
    key: str
    parts: list[str | int]
    nominal: float
    percent: float


@dataclass
class WarmStart:
    snapshot: Path | None = None  # a snapshot file made earlier
    after: str | None = None  # or: prepared by running the base to this milestone
    at_s: float | None = None  # or to this instant


@dataclass
class Sweep:
    path: Path
    name: str
    description: str
    base_path: Path
    base: dict
    axes: list[Axis]
    tolerances: list[Tolerance]
    plateau: int = -1
    plot_x: str | None = None
    plot_y: str | None = None
    plot_formats: list[str] = field(default_factory=lambda: ["png", "svg"])
    plot_figures: list[str] = field(default_factory=list)
    jobs: int = 0
    timeout_s: float = 0.0
    warm_start: WarmStart | None = None


@dataclass
class Point:
    index: int
    name: str
    values: dict[str, Any]  # axis name -> value
    drawn: dict[str, float]  # tolerance key -> drawn value
    scenario: dict
    text: str = ""


_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*")


def _check_keys(table: dict, allowed: set[str], where: str) -> None:
    for k in table:
        if k not in allowed:
            raise SweepError(f"{where}: unknown key '{k}' (allowed: {', '.join(sorted(allowed))})")


def _number(v: Any, where: str, lo: float | None = None, hi: float | None = None) -> float:
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        raise SweepError(f"{where} = {v!r}: expected a finite number")
    if (lo is not None and v < lo) or (hi is not None and v > hi):
        raise SweepError(f"{where} = {v!r}: must lie in {lo} ... {hi}")
    return float(v)


def _parse_axis(i: int, t: Any, prefix: str) -> Axis:
    where = f"{prefix}axes[{i}]"
    if not isinstance(t, dict):
        raise SweepError(f"{where}: expected a table ([[axes]])")
    _check_keys(t, {"name", "key", "values", "seeds"}, where)
    name = t.get("name")
    if not isinstance(name, str) or not _NAME.fullmatch(name):
        raise SweepError(f"{where}.name: expected a name of letters, digits and '_' (got {name!r})")
    where = f"{prefix}axis '{name}'"
    if "seeds" in t:
        if "key" in t or "values" in t:
            raise SweepError(f"{where}: a seed axis has seeds, no key or values")
        seeds = t["seeds"]
        if not isinstance(seeds, list) or not seeds:
            raise SweepError(f"{where} has no values (seeds = [])")
        if any(isinstance(s, bool) or not isinstance(s, int) for s in seeds):
            raise SweepError(f"{where}.seeds: expected integers")
        if len(set(seeds)) != len(seeds):
            raise SweepError(f"{where}.seeds: a seed is listed twice")
        return Axis(name, list(seeds), [], True)
    if "key" not in t:
        raise SweepError(f"{where}: no key (the scenario key it sets, e.g. key = \"line.rms_V\")")
    if "values" not in t:
        raise SweepError(f"{where} has no values")
    values = t["values"]
    if not isinstance(values, list) or not values:
        raise SweepError(f"{where} has no values (values = [])")
    if any(_is_datetime(v) for v in values):
        raise SweepError(f"{where}.values: dates and times are no scenario values")
    if len({json.dumps(v, sort_keys=True) for v in values}) != len(values):
        raise SweepError(f"{where}.values: a value is listed twice")
    keys = t["key"] if isinstance(t["key"], list) else [t["key"]]
    if not keys:
        raise SweepError(f"{where}.key: no key given")
    targets = []
    for k in keys:
        scale = None
        if isinstance(k, dict):
            _check_keys(k, {"key", "scale"}, f"{where}.key")
            scale = _number(k.get("scale"), f"{where}.key.scale") if "scale" in k else None
            k = k.get("key")
        if not isinstance(k, str):
            raise SweepError(f"{where}.key: expected a key path or a table {{ key, scale }}")
        try:
            parts = parse_key_path(k)
        except SweepError as e:
            raise SweepError(f"{where}.key: {e}") from None
        if scale is not None and any(isinstance(v, bool) or not isinstance(v, (int, float)) for v in values):
            raise SweepError(f"{where}.key '{k}': a scale needs numeric values")
        targets.append(Target(k, parts, scale))
    return Axis(name, list(values), targets, False)


def _is_datetime(v: Any) -> bool:
    import datetime
    return isinstance(v, (datetime.date, datetime.time, datetime.datetime))


def _read_toml(path: Path) -> dict:
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except tomllib.TOMLDecodeError as e:
        raise SweepError(f"{path}: {e}") from None
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}") from None


def load_sweep(path: Path) -> Sweep:
    path = Path(path)
    if not path.is_file():
        raise SweepError(f"{path}: not a readable file")
    doc = _read_toml(path)
    prefix = f"{path}: "
    _check_keys(doc, {"name", "description", "base", "axes", "tolerances", "table", "plot", "run", "warm_start"},
                str(path))
    name = doc.get("name", path.stem)
    if not isinstance(name, str) or not name:
        raise SweepError(f"{prefix}name: expected a text")
    description = doc.get("description", "")
    if not isinstance(description, str):
        raise SweepError(f"{prefix}description: expected a text")
    if not isinstance(doc.get("base"), str):
        raise SweepError(f"{prefix}base: expected the base scenario's path (relative to the sweep file)")
    base_path = (path.parent / doc["base"]).resolve()
    if not base_path.is_file():
        raise SweepError(f"{prefix}base = {doc['base']!r}: no such file ({base_path})")
    base = _read_toml(base_path)

    raw_axes = doc.get("axes")
    if not isinstance(raw_axes, list) or not raw_axes:
        raise SweepError(f"{prefix}no axes ([[axes]] with a name, a key and values)")
    axes = [_parse_axis(i, t, prefix) for i, t in enumerate(raw_axes)]
    names = [a.name for a in axes]
    for n in names:
        if names.count(n) > 1:
            raise SweepError(f"{prefix}axis '{n}' is named twice")
    seen: dict[str, str] = {}
    for a in axes:
        for t in a.targets:
            norm = format_key_path(t.parts)
            if norm in seen:
                raise SweepError(f"{prefix}axes '{seen[norm]}' and '{a.name}' both set {norm}")
            seen[norm] = a.name

    tolerances = []
    raw_tol = doc.get("tolerances", {})
    if not isinstance(raw_tol, dict):
        raise SweepError(f"{prefix}tolerances: expected a table")
    seed_axes = [a for a in axes if a.is_seed]
    if raw_tol and not seed_axes:
        raise SweepError(f"{prefix}[tolerances] needs a seed axis ([[axes]] with seeds = [...]) to draw them")
    if seed_axes and not raw_tol:
        raise SweepError(f"{prefix}axis '{seed_axes[0].name}': seeds draw the [tolerances], and there are none")
    if len(seed_axes) > 1:
        raise SweepError(f"{prefix}axes '{seed_axes[0].name}' and '{seed_axes[1].name}': one seed axis at most")
    for k, spec in raw_tol.items():
        where = f"{prefix}tolerances.\"{k}\""
        parts = parse_key_path(k)
        norm = format_key_path(parts)
        if norm in seen:
            raise SweepError(f"{where}: axis '{seen[norm]}' already sets {norm}")
        if not isinstance(spec, dict):
            raise SweepError(f"{where}: expected {{ percent = P }} or {{ nominal = X, percent = P }}")
        _check_keys(spec, {"nominal", "percent"}, where)
        percent = _number(spec.get("percent"), f"{where}.percent", 0.0, 100.0)
        nominal = spec.get("nominal", get_value(base, parts))
        if nominal is None:
            raise SweepError(f"{where}: the base scenario does not set {norm}; give its nominal value")
        nominal = _number(nominal, f"{where}.nominal")
        tolerances.append(Tolerance(k, parts, nominal, percent))

    sweep = Sweep(path, name, description, base_path, base, axes, tolerances)

    for section in ("table", "plot", "run", "warm_start"):
        if section in doc and not isinstance(doc[section], dict):
            raise SweepError(f"{prefix}{section}: expected a table ([{section}])")
    table = doc.get("table", {})
    _check_keys(table, {"plateau"}, f"{prefix}[table]")
    if "plateau" in table:
        p = table["plateau"]
        if isinstance(p, bool) or not isinstance(p, int):
            raise SweepError(f"{prefix}table.plateau = {p!r}: expected an index (0 the first, -1 the last)")
        sweep.plateau = p

    plot = doc.get("plot", {})
    _check_keys(plot, {"x", "y", "formats", "figures"}, f"{prefix}[plot]")
    for k in ("x", "y"):
        if k in plot and plot[k] not in names:
            raise SweepError(f"{prefix}plot.{k} = {plot[k]!r}: no such axis (axes: {', '.join(names)})")
    sweep.plot_x = plot.get("x", names[0])
    sweep.plot_y = plot.get("y", next((n for n in names if n != sweep.plot_x), None))
    if sweep.plot_x == sweep.plot_y:
        raise SweepError(f"{prefix}plot: x and y are the same axis '{sweep.plot_x}'")
    formats = plot.get("formats", ["png", "svg"])
    if not isinstance(formats, list) or any(f not in ("png", "svg") for f in formats):
        raise SweepError(f"{prefix}plot.formats = {formats!r}: expected a list of \"png\", \"svg\"")
    sweep.plot_formats = list(formats)
    figures = plot.get("figures", list(HEATMAP_FIGURES))
    if not isinstance(figures, list) or any(f not in NUMERIC_COLUMNS for f in figures):
        bad = next((f for f in figures if f not in NUMERIC_COLUMNS), figures) if isinstance(figures, list) else figures
        raise SweepError(f"{prefix}plot.figures: {bad!r} is not a figure of the table "
                         f"(figures: {', '.join(NUMERIC_COLUMNS)})")
    sweep.plot_figures = list(figures)

    run = doc.get("run", {})
    _check_keys(run, {"jobs", "timeout_s"}, f"{prefix}[run]")
    if "jobs" in run:
        sweep.jobs = int(_number(run["jobs"], f"{prefix}run.jobs", 0, 4096))
    if "timeout_s" in run:
        sweep.timeout_s = _number(run["timeout_s"], f"{prefix}run.timeout_s", 0, 1e6)

    if "warm_start" in doc:
        ws = doc["warm_start"]
        where = f"{prefix}[warm_start]"
        _check_keys(ws, {"snapshot", "after", "at_s"}, where)
        given = [k for k in ("snapshot", "after", "at_s") if k in ws]
        if len(given) != 1:
            raise SweepError(f"{where}: give one of snapshot (a file), after (a milestone) or at_s (an instant)")
        w = WarmStart()
        if "snapshot" in ws:
            if not isinstance(ws["snapshot"], str):
                raise SweepError(f"{where}.snapshot: expected a file path")
            w.snapshot = (path.parent / ws["snapshot"]).resolve()
            if not w.snapshot.is_file():
                raise SweepError(f"{where}.snapshot = {ws['snapshot']!r}: no such file ({w.snapshot})")
        if "after" in ws:
            if ws["after"] not in MILESTONES:
                raise SweepError(f"{where}.after = {ws['after']!r}: expected one of {', '.join(MILESTONES)}")
            w.after = ws["after"]
        if "at_s" in ws:
            w.at_s = _number(ws["at_s"], f"{where}.at_s", 0.0, 3600.0)
        sweep.warm_start = w
    return sweep


def draw_tolerances(seed: int, tolerances: list[Tolerance]) -> dict[str, float]:
    """The board values of one seed: each uniform in nominal x (1 +- percent/100), from a generator
    seeded by the seed and the key alone (adding a tolerance leaves the others' draws alone)."""
    drawn = {}
    for t in tolerances:
        rng = random.Random(f"{seed}/{format_key_path(t.parts)}")
        drawn[t.key] = rng.uniform(t.nominal * (1.0 - t.percent / 100.0), t.nominal * (1.0 + t.percent / 100.0))
    return drawn


def make_points(sweep: Sweep) -> list[Point]:
    """Every point of the full-factorial product, first axis slowest."""
    combos = list(itertools.product(*(a.values for a in sweep.axes)))
    width = max(3, len(str(len(combos) - 1)))
    points = []
    for i, combo in enumerate(combos):
        values = {a.name: v for a, v in zip(sweep.axes, combo)}
        doc = json.loads(json.dumps(sweep.base))  # a deep copy of plain TOML data
        for a, v in zip(sweep.axes, combo):
            for t in a.targets:
                value = v * t.scale if t.scale is not None else v
                try:
                    set_value(doc, t.parts, value)
                except SweepError as e:
                    raise SweepError(f"{sweep.path}: axis '{a.name}' ({t.key}): {e}") from None
        drawn = {}
        seed_axis = next((a for a in sweep.axes if a.is_seed), None)
        if seed_axis is not None:
            drawn = draw_tolerances(values[seed_axis.name], sweep.tolerances)
            for t in sweep.tolerances:
                try:
                    set_value(doc, t.parts, drawn[t.key])
                except SweepError as e:
                    raise SweepError(f"{sweep.path}: tolerances.\"{t.key}\": {e}") from None
        name = f"p{i:0{width}d}"
        label = ", ".join(f"{k} = {_text(v)}" for k, v in values.items())
        doc["name"] = f"{sweep.name}/{name}"
        doc["description"] = f"{sweep.name} point {name}: {label}"
        points.append(Point(i, name, values, drawn, doc, toml_dumps(doc)))
    return points


def _text(v: Any) -> str:
    if isinstance(v, float):
        return f"{v:g}"
    if isinstance(v, (dict, list)):
        return json.dumps(v, sort_keys=True)
    return str(v)


# --------------------------------------------------------------------------------------------------
# Running the simulator
# --------------------------------------------------------------------------------------------------

def find_simulator(given: str | None) -> Path:
    candidates = []
    if given:
        candidates = [Path(given)]
    else:
        if os.environ.get("VARNIX_SIM"):
            candidates.append(Path(os.environ["VARNIX_SIM"]))
        here = Path(__file__).resolve().parent
        candidates.append(here.parent.parent / "build" / "host" / "tools" / "varnix-sim" / "varnix-sim")
        on_path = shutil.which("varnix-sim")
        if on_path:
            candidates.append(Path(on_path))
    for c in candidates:
        if c.is_file() and os.access(c, os.X_OK):
            return c.resolve()
    if given:
        raise SweepError(f"--sim {given}: not an executable file")
    raise SweepError("varnix-sim not found (build it with scripts/build.sh, or give --sim PATH)")


def run_point(sim: str, scenario_text: str, timeout_s: float, snapshot_path: str | None = None,
              snapshot_bytes: bytes | None = None) -> dict:
    """Runs one point: the scenario in a private temporary folder, `sim` as a process of its own.
    Runs locally and as a Dask task alike (needs nothing but the simulator at `sim`); returns the
    exit status, summary.json's text (None when the run wrote none), the console text and stderr."""
    with tempfile.TemporaryDirectory(prefix="varnix-sweep-") as work:
        scenario = os.path.join(work, "scenario.toml")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write(scenario_text)
        out = os.path.join(work, "out")
        # The table is the point's output: no samples, no plots of its own.
        args = [sim, "--scenario", scenario, "--out", out, "--no-csv", "--no-plots", "--quiet"]
        if snapshot_bytes is not None:
            snapshot_path = os.path.join(work, "start.snapshot")
            with open(snapshot_path, "wb") as f:
                f.write(snapshot_bytes)
        if snapshot_path is not None:
            args += [SNAPSHOT_START_OPTION, snapshot_path]
        start = time.monotonic()
        result = {"exit_code": None, "signal": None, "timed_out": False, "summary": None, "stdout": "",
                  "stderr": "", "wall_s": 0.0, "host": _where()}
        try:
            code, out_text, err_text, result["timed_out"] = _run_group(args, timeout_s)
            result["stdout"] = out_text.decode("utf-8", "replace")
            result["stderr"] = err_text.decode("utf-8", "replace")
            if code is not None and code < 0:
                result["signal"] = -code
            elif not result["timed_out"]:
                result["exit_code"] = code
        except OSError as e:
            result["stderr"] = f"{sim}: {e.strerror}\n"
        result["wall_s"] = time.monotonic() - start
        summary = os.path.join(out, "summary.json")
        if os.path.isfile(summary):
            with open(summary, encoding="utf-8") as f:
                result["summary"] = f.read()
        return result


# The point processes running in this process (each leads a process group of its own), so that an
# interrupt or a timeout ends a point with whatever it started, and nothing else. (No lock: a set's
# add, discard and copy are each atomic in CPython, and a lock could not travel with a Dask task.)
_RUNNING: set[subprocess.Popen] = set()


def _run_group(args: list[str], timeout_s: float) -> tuple[int | None, bytes, bytes, bool]:
    """Runs args in a new process group; past the timeout the group is killed. Returns the exit
    status (negative: the signal), stdout, stderr and whether it timed out."""
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    _RUNNING.add(p)
    try:
        try:
            out, err = p.communicate(timeout=timeout_s or None)
            return p.returncode, out, err, False
        except subprocess.TimeoutExpired:
            _kill_group(p)
            out, err = p.communicate()
            return p.returncode, out, err, True
    finally:
        _RUNNING.discard(p)


def _kill_group(p: subprocess.Popen) -> None:
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop_running_points() -> None:
    """Kills the process group of every point this process is running (after an interrupt)."""
    for p in _RUNNING.copy():
        _kill_group(p)


def _where() -> str:
    """This host, and the Dask worker's name when running as a task."""
    host = socket.gethostname()
    if "distributed" in sys.modules:
        try:
            return f"{host}/{sys.modules['distributed'].get_worker().name}"
        except ValueError:  # not inside a task
            pass
    return host


def check_scenario(sim: Path, scenario_file: Path, extra: list[str] | None = None) -> tuple[int, str]:
    """The simulator's own checks on a scenario file: (exit status, its one-line refusal)."""
    p = subprocess.run([str(sim), "--check", "--scenario", str(scenario_file), *(extra or [])],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    lines = [l for l in p.stderr.splitlines() if l.strip()]
    return p.returncode, (lines[-1] if lines else "")


def _refusal_text(message: str, scenario_file: Path) -> str:
    """'varnix-sim: /tmp/x/p004.toml.line.rms_V = 500: ...' -> 'line.rms_V = 500: ...'."""
    text = message
    if text.startswith("varnix-sim: "):
        text = text[len("varnix-sim: "):]
    if text.startswith(str(scenario_file) + "."):
        text = text[len(str(scenario_file)) + 1:]
    elif text.startswith(str(scenario_file)):
        text = text[len(str(scenario_file)):].lstrip(": ")
    return text


def check_points(sweep: Sweep, sim: Path, points: list[Point], work: Path, jobs: int,
                 extra: list[str] | None = None) -> None:
    """The base and every point through the simulator's own validation; the first refusal ends the
    sweep with one line that names the axis values of the point."""
    code, msg = check_scenario(sim, sweep.base_path)
    if code == 2:
        raise SweepError(f"{sim} refuses --check ({_refusal_text(msg, sweep.base_path)}): rebuild varnix-sim")
    if code != 0:
        raise SweepError(f"base scenario {sweep.base_path}: {_refusal_text(msg, sweep.base_path)}")
    if extra:
        code, msg = check_scenario(sim, sweep.base_path, extra)
        if code != 0:
            raise SweepError(f"{sweep.path}: [warm_start]: {_refusal_text(msg, sweep.base_path)}")
    files = []
    for pt in points:
        f = work / f"{pt.name}.toml"
        f.write_text(pt.text, encoding="utf-8")
        files.append(f)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        results = list(pool.map(lambda f: check_scenario(sim, f, extra), files))
    for pt, f, (code, msg) in zip(points, files, results):
        if code != 0:
            label = ", ".join(f"{k} = {_text(v)}" for k, v in pt.values.items())
            raise SweepError(f"{sweep.path}: point {pt.name} ({label}): {_refusal_text(msg, f)}")


# --------------------------------------------------------------------------------------------------
# The table
# --------------------------------------------------------------------------------------------------

def _get(d: Any, *path: Any) -> Any:
    for p in path:
        if d is None:
            return None
        if isinstance(p, int):
            d = d[p] if isinstance(d, list) and -len(d) <= p < len(d) else None
        else:
            d = d.get(p) if isinstance(d, dict) else None
    return d


def _max(*values: Any) -> Any:
    present = [v for v in values if isinstance(v, (int, float)) and not isinstance(v, bool)]
    return max(present) if present else None


# The figures of a point: (column, what it is, how to get it from (summary, chosen plateau)).
FIGURES: list[tuple[str, str, Callable[[dict, dict | None], Any]]] = [
    ("plateau", "label of the plateau in the table", lambda s, p: _get(p, "label")),
    ("plateau_begins_s", "start of the plateau", lambda s, p: _get(p, "begins_s")),
    ("line_voltage_rms_V", "line rms voltage", lambda s, p: _get(p, "line_voltage_rms_V")),
    ("line_current_rms_A", "line rms current", lambda s, p: _get(p, "line_current_rms_A")),
    ("input_power_W", "power into the input terminals", lambda s, p: _get(p, "input_power_W")),
    ("output_power_W", "power into the load", lambda s, p: _get(p, "output_power_W")),
    ("losses_W", "converter losses", lambda s, p: _get(p, "losses_W")),
    ("power_factor", "PF", lambda s, p: _get(p, "power_factor")),
    ("current_thd", "line current THD (fraction, up to the 40th)", lambda s, p: _get(p, "current_thd")),
    ("efficiency", "(output + stored) / input", lambda s, p: _get(p, "efficiency")),
    ("bus_mean_V", "bus mean", lambda s, p: _get(p, "bus_mean_V")),
    ("bus_peak_to_peak_V", "bus ripple, peak to peak after settling", lambda s, p: _get(p, "bus_peak_to_peak_V")),
    ("bus_min_V", "bus minimum after settling", lambda s, p: _get(p, "bus_min_V")),
    ("bus_max_V", "bus maximum after settling", lambda s, p: _get(p, "bus_max_V")),
    ("bus_lowest_V", "lowest bus with the relay closed over the whole plateau, its step included",
     lambda s, p: _get(p, "verdict", "bus_min", "V")),
    ("bus_highest_V", "highest bus with the relay closed over the whole plateau, its step included",
     lambda s, p: _get(p, "verdict", "bus_max", "V")),
    ("line_peak_A", "line current peak (plateau, step included)", lambda s, p: _get(p, "verdict", "line_peak", "A")),
    ("phase_peak_A", "larger phase current peak (plateau)",
     lambda s, p: _max(_get(p, "verdict", "phase_a_peak", "A"), _get(p, "verdict", "phase_b_peak", "A"))),
    ("reverse_peak_A", "larger reverse phase current (plateau)",
     lambda s, p: _max(_get(p, "verdict", "phase_a_reverse", "peak_A"), _get(p, "verdict", "phase_b_reverse", "peak_A"))),
    ("phase_balance", "phase rms balance", lambda s, p: _get(p, "phase_balance")),
    ("converter_stopped_s", "instant the converter stopped in the plateau", lambda s, p: _get(p, "converter_stopped_s")),
    ("state_204_s", "first state 204 of the run", lambda s, p: _get(s, "milestones", "state_204_s")),
    ("verdict", "the run's verdict level", lambda s, p: _get(s, "verdict", "level")),
    ("latched_off", "a latched protection flag at the end", lambda s, p: _get(s, "verdict", "latched_off")),
    ("stops", "stops after the first start", lambda s, p: len(_get(s, "verdict", "stops") or []) if s else None),
    ("shoot_throughs", "shoot-throughs the plant recorded", lambda s, p: _get(s, "gate_safety", "shoot_throughs")),
    ("final_bus_V", "bus voltage at the end", lambda s, p: _get(s, "final_bus_V")),
]
NUMERIC_COLUMNS = [c for c, _, _ in FIGURES if c not in ("plateau", "verdict", "latched_off")]
HEATMAP_FIGURES = ["power_factor", "current_thd", "efficiency", "bus_peak_to_peak_V", "line_peak_A", "phase_peak_A"]


def failure_reason(result: dict, summary: dict | None, timeout_s: float) -> str:
    """Why a point failed, in one line: the exit status and the verdict's or the simulator's word."""
    if result.get("task_error"):
        return f"task failed: {result['task_error']}"
    if result["timed_out"]:
        return f"timed out after {timeout_s:g} s"
    if result["signal"] is not None:
        try:
            name = signal.Signals(result["signal"]).name
        except ValueError:
            name = f"signal {result['signal']}"
        return f"killed by {name}"
    code = result["exit_code"]
    last = next((l.strip() for l in reversed(result["stderr"].splitlines()) if l.strip()), "")
    if last.startswith("varnix-sim: "):
        last = last[len("varnix-sim: "):]
    if code is None:
        return last or "the simulator could not be started"
    if code == 0:
        return "exit 0 but no readable summary.json"
    verdict = _get(summary, "verdict") or {}
    if code == 3:
        gs = _get(summary, "gate_safety") or {}
        first = _get(gs, "first", 0)
        return f"exit 3: shoot-through ({gs.get('shoot_throughs', '?')}" + (f", first {json.dumps(first)})" if first else ")")
    if code == 4:
        failed = [f"{e.get('key')}: {e.get('detail')}" for e in verdict.get("expectations", []) if not e.get("held")]
        return "exit 4: expectation failed: " + ("; ".join(failed) if failed else last)
    if code == 5:
        danger = [f"{f.get('kind')}: {f.get('text')}" + (f" at {f['t_s']:.6f} s" if isinstance(f.get("t_s"), float) else "")
                  for f in verdict.get("findings", []) if f.get("level") == "DANGER" and not f.get("accepted_by_expectation")]
        return "exit 5: DANGER " + ("; ".join(danger) if danger else verdict.get("level", ""))
    return f"exit {code}: {last}" if last else f"exit {code}"


def make_row(sweep: Sweep, point: Point, result: dict) -> dict:
    summary = None
    if result.get("summary"):
        try:
            summary = json.loads(result["summary"])
        except json.JSONDecodeError:
            summary = None
    ok = result.get("exit_code") == 0 and not result.get("timed_out") and summary is not None
    row: dict[str, Any] = {"point": point.name}
    row.update(point.values)
    row.update(point.drawn)
    row["status"] = "ok" if ok else "failed"
    row["exit_code"] = result.get("exit_code")
    row["reason"] = "" if ok else failure_reason(result, summary, sweep.timeout_s)
    plateau = _get(summary, "plateaus", sweep.plateau) if summary else None
    for col, _, get in FIGURES:
        row[col] = get(summary, plateau) if summary else None
    return row


def table_columns(sweep: Sweep) -> list[str]:
    return (["point"] + [a.name for a in sweep.axes] + [t.key for t in sweep.tolerances] +
            ["status", "exit_code", "reason"] + [c for c, _, _ in FIGURES])


def _csv_cell(v: Any) -> str:
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (dict, list)):
        return json.dumps(v, sort_keys=True)
    return str(v)


def write_table(sweep: Sweep, rows: list[dict], out: Path) -> None:
    cols = table_columns(sweep)
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    w.writerow(cols)
    for r in rows:
        w.writerow([_csv_cell(r.get(c)) for c in cols])
    _write(out / "results.csv", buf.getvalue())
    doc = {
        "sweep": {
            "name": sweep.name,
            "description": sweep.description,
            "base": str(sweep.base_path),
            "axes": [{"name": a.name, "keys": [t.key if t.scale is None else {"key": t.key, "scale": t.scale}
                                              for t in a.targets], "values": a.values, **({"seeds": True} if a.is_seed else {})}
                     for a in sweep.axes],
            "tolerances": [{"key": t.key, "nominal": t.nominal, "percent": t.percent} for t in sweep.tolerances],
            "plateau": sweep.plateau,
            "warm_start": _warm_start_doc(sweep.warm_start),
        },
        "columns": cols,
        "figures": {c: what for c, what, _ in FIGURES},
        "points": [{c: r.get(c) for c in cols} for r in rows],
    }
    _write(out / "results.json", json.dumps(doc, indent=1, allow_nan=False, default=str) + "\n")


def _warm_start_doc(w: WarmStart | None) -> dict | None:
    if w is None:
        return None
    if w.snapshot is not None:
        return {"snapshot": str(w.snapshot)}
    if w.after is not None:
        return {"after": w.after}
    return {"at_s": w.at_s}


def _write(path: Path, text: str | bytes) -> None:
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text, encoding="utf-8")
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}") from None


def _remove(path: Path) -> None:
    """Removes a file this sweep writes, left by an earlier one."""
    try:
        path.unlink()
    except FileNotFoundError:
        pass
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}") from None


def write_point_files(out: Path, point: Point, result: dict) -> None:
    d = out / "points" / point.name
    for name in ("scenario.toml", "summary.json", "console.txt", "stderr.txt"):
        _remove(d / name)
    _write(d / "scenario.toml", point.text)
    if result.get("summary") is not None:
        _write(d / "summary.json", result["summary"])
    _write(d / "console.txt", result.get("stdout", ""))
    _write(d / "stderr.txt", result.get("stderr", ""))


# --------------------------------------------------------------------------------------------------
# Heat maps
# --------------------------------------------------------------------------------------------------

# Per figure: title, how a value is shown (in the cells and on the colour bar), and whether larger is better.
_HEAT_STYLE = {
    "power_factor": ("power factor", lambda v: f"{v:.3f}", 1.0, True),
    "current_thd": ("line current THD, %", lambda v: f"{v:.1f}", 100.0, False),
    "efficiency": ("efficiency, %", lambda v: f"{v:.2f}", 100.0, True),
    "bus_peak_to_peak_V": ("bus ripple (peak to peak), V", lambda v: f"{v:.1f}", 1.0, False),
    "line_peak_A": ("line current peak, A", lambda v: f"{v:.1f}", 1.0, False),
    "phase_peak_A": ("phase current peak, A", lambda v: f"{v:.1f}", 1.0, False),
}


def write_heatmaps(sweep: Sweep, rows: list[dict], out: Path) -> list[Path]:
    """One heat map per figure over plot.x x plot.y; further axes give one map per combination of
    their values (named after it). Failed points are hatched; a cell without the figure is grey."""
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "varnix-sweep"  # the same SVG bytes for the same table
    import matplotlib.pyplot as plt
    import numpy as np

    axes = {a.name: a for a in sweep.axes}
    xa = axes[sweep.plot_x]
    ya = axes[sweep.plot_y] if sweep.plot_y else None
    others = [a for a in sweep.axes if a.name not in (xa.name, ya.name if ya else None)]
    written = []
    folder = out / "heatmaps"
    for combo in itertools.product(*(a.values for a in others)):
        fixed = {a.name: v for a, v in zip(others, combo)}
        sel = [r for r in rows if all(_same(r.get(k), v) for k, v in fixed.items())]
        suffix = "".join(f"_{k}-{_slug(v)}" for k, v in fixed.items())
        for fig_name in sweep.plot_figures:
            title, fmt, factor, higher_better = _HEAT_STYLE.get(
                fig_name, (fig_name, lambda v: f"{v:.4g}", 1.0, True))
            ny = len(ya.values) if ya else 1
            grid = np.full((ny, len(xa.values)), np.nan)
            failed = np.zeros_like(grid, dtype=bool)
            for r in sel:
                ix = _index(xa.values, r.get(xa.name))
                iy = _index(ya.values, r.get(ya.name)) if ya else 0
                v = r.get(fig_name)
                if isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v):
                    grid[iy, ix] = v * factor
                failed[iy, ix] = r["status"] != "ok"
            fig, ax = plt.subplots(figsize=(1.6 + 1.1 * len(xa.values), 1.4 + 0.75 * ny), dpi=110)
            cmap = matplotlib.colormaps["viridis" if higher_better else "viridis_r"].copy()
            cmap.set_bad("#d0d0d0")
            shown = np.ma.masked_invalid(grid)
            im = ax.imshow(shown, cmap=cmap, origin="lower", aspect="auto")
            fig.colorbar(im, ax=ax, label=title)
            ax.set_xticks(range(len(xa.values)), [_text(v) for v in xa.values])
            ax.set_xlabel(xa.name)
            ax.set_yticks(range(ny), [_text(v) for v in ya.values] if ya else [""])
            if ya:
                ax.set_ylabel(ya.name)
            finite = grid[np.isfinite(grid)]
            mid = (finite.min() + finite.max()) / 2 if finite.size else 0.0
            for iy in range(ny):
                for ix in range(len(xa.values)):
                    v = grid[iy, ix]
                    text = fmt(v) if math.isfinite(v) else "n/a"
                    if failed[iy, ix]:
                        text += "\nfailed"
                        ax.add_patch(matplotlib.patches.Rectangle((ix - 0.5, iy - 0.5), 1, 1, fill=False,
                                                                  hatch="//", edgecolor="#c00000", lw=0))
                    if len(xa.values) <= 12 and ny <= 12:
                        dark = math.isfinite(v) and ((v < mid) == higher_better)
                        ax.text(ix, iy, text, ha="center", va="center", fontsize=8,
                                color="white" if dark else "black")
            head = f"{sweep.name}: {title}"
            if fixed:
                head += " (" + ", ".join(f"{k} = {_text(v)}" for k, v in fixed.items()) + ")"
            ax.set_title(head, fontsize=9)
            fig.tight_layout()
            for ext in sweep.plot_formats:
                path = folder / f"{fig_name}{suffix}.{ext}"
                try:
                    folder.mkdir(parents=True, exist_ok=True)
                    fig.savefig(path, metadata={"Date": None} if ext == "svg" else {"Software": None})
                except OSError as e:
                    plt.close(fig)
                    raise SweepError(f"{path}: {e.strerror}") from None
                written.append(path)
            plt.close(fig)
    return written


def _same(a: Any, b: Any) -> bool:
    return json.dumps(a, sort_keys=True) == json.dumps(b, sort_keys=True)


def _index(values: list, v: Any) -> int:
    return next(i for i, x in enumerate(values) if _same(x, v))


def _slug(v: Any) -> str:
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", _text(v)).strip("_")


# --------------------------------------------------------------------------------------------------
# Progress and the two ways of running the points
# --------------------------------------------------------------------------------------------------

class Progress:
    """A progress bar on stderr (points done, failed, time elapsed and left), drawn only on a
    terminal and redrawn every second while points run."""

    def __init__(self, total: int, enabled: bool):
        self.total, self.enabled = total, enabled
        self.done = self.failed = 0
        self.start = time.monotonic()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        if enabled:
            self.draw()
            threading.Thread(target=self._tick, daemon=True).start()

    def _tick(self) -> None:
        while not self._stop.wait(1.0):
            self.draw()

    def step(self, failed: bool) -> None:
        self.done += 1
        self.failed += failed
        self.draw()

    def draw(self) -> None:
        if not self.enabled:
            return
        elapsed = time.monotonic() - self.start
        width = 30
        filled = width * self.done // max(1, self.total)
        left = _clock(elapsed / self.done * (self.total - self.done)) if self.done else "?"
        text = (f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} points"
                f"{f', {self.failed} failed' if self.failed else ''}, {_clock(elapsed)} elapsed, {left} left ")
        with self._lock:
            if not self._stop.is_set():
                sys.stderr.write(text)
                sys.stderr.flush()

    def close(self) -> None:
        if self.enabled:
            self.draw()
            with self._lock:
                self._stop.set()
                sys.stderr.write("\n")
                sys.stderr.flush()


def _clock(s: float) -> str:
    s = int(round(s))
    return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}" if s >= 3600 else f"{s // 60}:{s % 60:02d}"


def run_local(sim: Path, points: list[Point], jobs: int, timeout_s: float, snapshot: Path | None,
              on_done: Callable[[Point, dict], None]) -> None:
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run_point, str(sim), pt.text, timeout_s, str(snapshot) if snapshot else None): pt
                   for pt in points}
        try:
            for fut in concurrent.futures.as_completed(futures):
                on_done(futures[fut], fut.result())
        except BaseException:
            for f in futures:
                f.cancel()
            stop_running_points()
            raise


def _quiet_distributed() -> None:
    """distributed logs connection attempts and shutdown on stderr; a refusal here is one line."""
    import logging
    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def connect_scheduler(address: str, timeout_s: float, tls: dict[str, str | None]):
    m = re.fullmatch(r"(tcp|tls)://([^\s:/]+|\[[0-9A-Fa-f:]+\]):(\d{1,5})", address)
    if not m or not 0 < int(m.group(3)) < 65536:
        raise SweepError(f"--scheduler {address!r}: expected tcp://host:port or tls://host:port")
    import dask
    _quiet_distributed()
    dask.config.set({"distributed.comm.timeouts.connect": f"{timeout_s}s"})
    from distributed import Client
    security = None
    if m.group(1) == "tls":
        from distributed.security import Security
        if not (tls.get("ca") and tls.get("cert") and tls.get("key")):
            raise SweepError("--scheduler tls://...: needs --tls-ca-file, --tls-cert and --tls-key")
        security = Security(tls_ca_file=tls["ca"], tls_client_cert=tls["cert"], tls_client_key=tls["key"],
                            require_encryption=True)
    elif any(tls.values()):
        raise SweepError("--tls-* options need a tls:// scheduler address")
    try:
        client = Client(address, timeout=timeout_s, security=security, set_as_default=False)
    except (OSError, TimeoutError) as e:
        reason = str(e).splitlines()[0] if str(e) else type(e).__name__
        raise SweepError(f"scheduler {address} cannot be reached: {reason}") from None
    try:
        client.wait_for_workers(1, timeout=timeout_s)
    except (OSError, TimeoutError):
        client.close()
        raise SweepError(f"scheduler {address} has no workers (waited {timeout_s:g} s)") from None
    return client


def run_dask(client, sim: str, points: list[Point], timeout_s: float, snapshot: Path | None,
             on_done: Callable[[Point, dict], None]) -> None:
    import cloudpickle
    from distributed import as_completed
    cloudpickle.register_pickle_by_value(sys.modules[__name__])  # the workers need not import this file
    missing = [w for w, ok in client.run(os.access, sim, os.X_OK).items() if not ok]
    if missing:
        raise SweepError(f"{sim}: not an executable file on worker(s) {', '.join(sorted(missing))} "
                         f"(give the simulator's path on the workers with --worker-sim)")
    snap = None
    if snapshot is not None:
        snap = client.scatter(snapshot.read_bytes(), broadcast=True)
    token = f"{os.getpid()}-{time.time_ns()}"
    futures = {}
    for pt in points:
        fut = client.submit(run_point, sim, pt.text, timeout_s, None, snap, key=f"varnix-sweep-{token}-{pt.name}",
                            pure=False, retries=0)
        futures[fut.key] = (fut, pt)
    try:
        for fut in as_completed([f for f, _ in futures.values()], loop=client.loop):
            pt = futures[fut.key][1]
            try:
                result = fut.result()
            except Exception as e:  # the task itself failed (worker lost, ...): the point is failed
                text = str(e).splitlines()[0] if str(e) else type(e).__name__
                result = {"exit_code": None, "signal": None, "timed_out": False, "summary": None, "stdout": "",
                          "stderr": "", "wall_s": 0.0, "host": "", "task_error": f"{type(e).__name__}: {text}"}
            on_done(pt, result)
    except BaseException:
        client.cancel([f for f, _ in futures.values()])
        raise


# --------------------------------------------------------------------------------------------------
# Warm start
# --------------------------------------------------------------------------------------------------

def simulator_has_snapshots(sim: Path) -> bool:
    p = subprocess.run([str(sim), "--help"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return SNAPSHOT_START_OPTION in p.stdout and SNAPSHOT_SAVE_OPTION in p.stdout


def snapshot_when(w: WarmStart) -> str:
    """The preparing run's --snapshot-at value: the milestone's name or the instant in seconds."""
    return f"{w.at_s!r}" if w.at_s is not None else w.after


def prepare_snapshot(sweep: Sweep, sim: Path, out: Path) -> Path:
    """The snapshot every point starts from: the given file, or one taken from a run of the base
    scenario at the milestone or instant of [warm_start]."""
    w = sweep.warm_start
    assert w is not None
    if not simulator_has_snapshots(sim):
        raise SweepError(f"{sweep.path}: [warm_start] needs a varnix-sim that saves and starts from snapshots "
                         f"({SNAPSHOT_SAVE_OPTION}, {SNAPSHOT_START_OPTION}); {sim} has neither")
    if w.snapshot is not None:
        return w.snapshot
    snap = out / "warm-start.snapshot"
    _remove(snap)  # one of an earlier sweep must not pass for this one's
    with tempfile.TemporaryDirectory(prefix="varnix-sweep-") as work:
        p = subprocess.run([str(sim), "--scenario", str(sweep.base_path), "--out", work, "--no-csv", "--no-plots",
                            "--quiet", SNAPSHOT_SAVE_OPTION, str(snap), SNAPSHOT_AT_OPTION, snapshot_when(w)],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if not snap.is_file():
        last = next((l for l in reversed(p.stderr.splitlines()) if l.strip()), f"exit {p.returncode}")
        raise SweepError(f"{sweep.path}: [warm_start]: the base scenario gave no snapshot at "
                         f"{snapshot_when(w)} ({last})")
    return snap


# --------------------------------------------------------------------------------------------------
# Command line
# --------------------------------------------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # one line, not argparse's usage block
        sys.stderr.write(f"{PROG}: {message} (see --help)\n")
        sys.exit(EXIT_USAGE)


def _positive_int(text: str) -> int:
    v = int(text)
    if not 1 <= v <= 4096:
        raise ValueError(text)
    return v


def _seconds(text: str) -> float:
    v = float(text)
    if not (math.isfinite(v) and 0 < v <= 1e6):
        raise ValueError(text)
    return v


_positive_int.__name__ = "count (1 ... 4096)"  # argparse names the type in its refusal
_seconds.__name__ = "number of seconds (above 0, up to 1e6)"


def make_parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog=PROG,
        description="Runs a scenario over a grid of operating points (the sweep file's axes), one varnix-sim "
                    "process per point, on the local cores or on a Dask cluster, and writes one table "
                    "(results.csv, results.json) and heat maps of PF, THD, efficiency, bus ripple and peak currents.",
        epilog="Exit status: 0 when every point ran and exited 0; 4 when the table is written and a point "
               "failed (marked failed with its reason); 1 for an unusable sweep file, base scenario, simulator, "
               "scheduler or output folder; 2 for a bad command line. See docs/sweeps.md.")
    p.add_argument("sweep", metavar="SWEEP", help="sweep file (TOML)")
    p.add_argument("--out", default=None, metavar="DIR", help="output folder (default: varnix-sweep-out/<sweep name>)")
    p.add_argument("--jobs", "-j", type=_positive_int, default=None, metavar="N",
                   help="points run at once on this machine (default: the sweep's run.jobs, else every core)")
    p.add_argument("--scheduler", default=None, metavar="tcp://HOST:PORT",
                   help="run every point as a task on this Dask distributed scheduler instead")
    p.add_argument("--connect-timeout", type=_seconds, default=5.0, metavar="SECONDS",
                   help="how long to wait for the scheduler and its first worker (default 5)")
    p.add_argument("--tls-ca-file", default=None, metavar="FILE", help="CA certificate for a tls:// scheduler")
    p.add_argument("--tls-cert", default=None, metavar="FILE", help="client certificate for a tls:// scheduler")
    p.add_argument("--tls-key", default=None, metavar="FILE", help="client key for a tls:// scheduler")
    p.add_argument("--sim", default=None, metavar="FILE", help="varnix-sim to run (default: $VARNIX_SIM, the build tree's, "
                                               "or varnix-sim on PATH)")
    p.add_argument("--worker-sim", default=None, metavar="FILE", help="varnix-sim's path on the Dask workers (default: --sim's)")
    p.add_argument("--timeout", type=_seconds, default=None, metavar="SECONDS",
                   help="a point that runs longer is stopped and marked failed (default: run.timeout_s, else none)")
    p.add_argument("--check", action="store_true", help="write and check the point scenarios, run nothing")
    p.add_argument("--no-plots", action="store_true", help="write the table only")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    return p


def print_table(sweep: Sweep, rows: list[dict], stream) -> None:
    cols = [("point", "point", str)] + [(a.name, a.name, _text) for a in sweep.axes] + [
        ("status", "status", str),
        ("power_factor", "PF", lambda v: f"{v:.4f}"),
        ("current_thd", "THD %", lambda v: f"{100 * v:.2f}"),
        ("efficiency", "eff %", lambda v: f"{100 * v:.2f}"),
        ("bus_peak_to_peak_V", "ripple V", lambda v: f"{v:.1f}"),
        ("line_peak_A", "line pk A", lambda v: f"{v:.1f}"),
        ("phase_peak_A", "phase pk A", lambda v: f"{v:.1f}"),
    ]
    table = [[h for _, h, _ in cols]]
    for r in rows:
        table.append([("-" if r.get(c) is None else f(r[c])) for c, _, f in cols])
    widths = [max(len(row[i]) for row in table) for i in range(len(cols))]
    for row in table:
        stream.write("  ".join(cell.rjust(w) for cell, w in zip(row, widths)).rstrip() + "\n")
    for r in rows:
        if r["status"] != "ok":
            stream.write(f"{r['point']} failed: {r['reason']}\n")


def _terminate(signum, frame) -> None:
    raise KeyboardInterrupt  # SIGTERM ends the sweep as Ctrl-C does: its points stopped, exit 130


def main(argv: list[str] | None = None) -> int:
    args = make_parser().parse_args(argv)
    signal.signal(signal.SIGTERM, _terminate)
    try:
        sweep = load_sweep(Path(args.sweep))
        if args.worker_sim and not args.scheduler:
            raise SweepError("--worker-sim needs --scheduler")
        sim = find_simulator(args.sim)
        out = Path(args.out) if args.out else Path("varnix-sweep-out") / _slug(sweep.name)
        jobs = args.jobs or sweep.jobs or os.cpu_count() or 1
        timeout_s = args.timeout if args.timeout is not None else sweep.timeout_s
        sweep.timeout_s = timeout_s
        points = make_points(sweep)
        try:
            out.mkdir(parents=True, exist_ok=True)
        except OSError as e:
            raise SweepError(f"{out}: {e.strerror}") from None
        snapshot = prepare_snapshot(sweep, sim, out) if sweep.warm_start else None
        extra = [SNAPSHOT_START_OPTION, str(snapshot)] if snapshot else None
        with tempfile.TemporaryDirectory(prefix="varnix-sweep-check-") as work:
            check_points(sweep, sim, points, Path(work), min(jobs, 16), extra)
        if args.check:
            for pt in points:
                _write(out / "points" / pt.name / "scenario.toml", pt.text)
            print(f"{sweep.name}: {len(points)} points over " +
                  " x ".join(f"{a.name} ({len(a.values)})" for a in sweep.axes) +
                  f", every one accepted by {sim.name}; scenarios in {out / 'points'}")
            return EXIT_OK
        client = None
        if args.scheduler:
            client = connect_scheduler(args.scheduler, args.connect_timeout,
                                       {"ca": args.tls_ca_file, "cert": args.tls_cert, "key": args.tls_key})
            if args.scheduler.startswith("tcp://") and not _loopback(args.scheduler):
                sys.stderr.write(f"{PROG}: note: tcp:// is neither encrypted nor authenticated; on a shared "
                                 f"network use tls://\n")

        rows: dict[str, dict] = {}
        timing: dict[str, dict] = {}
        progress = Progress(len(points), sys.stderr.isatty() and not args.quiet)

        def done(pt: Point, result: dict) -> None:
            write_point_files(out, pt, result)
            rows[pt.name] = make_row(sweep, pt, result)
            timing[pt.name] = {"wall_s": round(result.get("wall_s", 0.0), 3), "host": result.get("host", "")}
            progress.step(rows[pt.name]["status"] != "ok")

        started = time.monotonic()
        try:
            if client is not None:
                try:
                    run_dask(client, args.worker_sim or str(sim), points, timeout_s, snapshot, done)
                finally:
                    client.close()
            else:
                run_local(sim, points, jobs, timeout_s, snapshot, done)
        finally:
            progress.close()
        wall = time.monotonic() - started
        ordered = [rows[pt.name] for pt in points]
        write_table(sweep, ordered, out)
        _write(out / "timing.json", json.dumps({
            "wall_s": round(wall, 3), "points": len(points),
            "where": args.scheduler or f"local, {jobs} at once",
            "warm_start": _warm_start_doc(sweep.warm_start),
            "per_point": timing}, indent=1) + "\n")
        plots = [] if args.no_plots else write_heatmaps(sweep, ordered, out)
        failed = [r for r in ordered if r["status"] != "ok"]
        print(f"{sweep.name}: {len(points)} points, {len(points) - len(failed)} ok, {len(failed)} failed, "
              f"{wall:.1f} s wall clock ({args.scheduler or f'{jobs} local processes'})")
        print_table(sweep, ordered, sys.stdout)
        print(f"Files: {out / 'results.csv'}, {out / 'results.json'}, {out / 'points'}/"
              + (f", {len(plots)} heat maps in {out / 'heatmaps'}" if plots else ""))
        return EXIT_POINTS_FAILED if failed else EXIT_OK
    except SweepError as e:
        sys.stderr.write(f"{PROG}: {e}\n")
        return EXIT_UNUSABLE
    except KeyboardInterrupt:
        sys.stderr.write(f"{PROG}: interrupted\n")
        return EXIT_INTERRUPTED


def _loopback(address: str) -> bool:
    host = re.sub(r"^\w+://", "", address).rsplit(":", 1)[0].strip("[]")
    try:
        import ipaddress
        return ipaddress.ip_address(socket.gethostbyname(host) if host != "::1" else host).is_loopback
    except (OSError, ValueError):
        return False


if __name__ == "__main__":
    sys.exit(main())
