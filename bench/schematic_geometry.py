#!/usr/bin/python3
"""Compares our schematic drawing with KiCad's own SVG export, sheet instance by sheet instance.

For each design (a root .kicad_sch, a folder holding one, or a .tar.xz of one) it exports
KiCad's SVG of every sheet (`kicad-cli sch export svg`, no drawing sheet), draws ours with
bench/schematic_svg_tool, and compares within a tolerance (0.05 mm):
  - each symbol's bounding box (body and pins, text left out),
  - each pin end (the end that connects),
  - each wire's and bus's end points (KiCad splits a wire where something joins it, so a
    wire of ours is matched by KiCad's collinear pieces that cover it end to end),
  - each body shape of a symbol, each outline of a label or sheet pin, each junction dot and
    no-connect cross, by its bounds.
KiCad's SVG carries no ids: its elements are read by their structure (paths, rects, circles
in style groups) and colours of the default theme, and matched to ours by geometry (the
nearest within reach). Per sheet it prints matched / missing / off-by, and what stays
unmatched on KiCad's side.

  bench/schematic_geometry.py [--tool PATH] [--kicad-cli CMD] [--chroot DIR] [--work DIR]
                              [--derive FILE] [--verbose] DESIGN...

KiCad is found as `kicad-cli` on PATH, or inside a chroot (--chroot /tmp/k9/root, where the
inputs are copied under <chroot>/tmp). Exit status 0 when every sheet passes, 1 otherwise.
--derive FILE writes what KiCad drew of the given designs, keyed by our ids, as the table
tests/drawing reads (use it on our own fixtures only).
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ET

TOL = 0.05
REACH = 1.5  # how far apart two drawings of one thing may be and still be paired
TEXTS = False  # --texts: also where each horizontal text stands (tolerance 0.05 mm too)
SVG = "{http://www.w3.org/2000/svg}"

# KiCad's default theme, as its SVG export writes it.
K_WIRE, K_BUS, K_BODY, K_BODY_FILL = "#009600", "#000084", "#840000", "#FFFFC2"


def find_roots(folder):
    """Schematic files no other file names as a sheet."""
    schs = []
    for dp, _, fn in os.walk(folder):
        schs += [os.path.join(dp, f) for f in fn if f.endswith(".kicad_sch")]
    named = set()
    for s in schs:
        text = open(s, encoding="utf-8", errors="replace").read()
        for m in re.finditer(r'\(property\s+"[^"]*"\s+"([^"]+\.kicad_sch)"', text):
            named.add(os.path.normpath(os.path.join(os.path.dirname(s), m.group(1))))
    return sorted(s for s in schs if os.path.normpath(s) not in named)


# ---------------------------------------------------------------- geometry of SVG elements


class Prim:
    """A drawn thing: segments (point pairs) or a circle or an arc, with its colour and bounds."""

    def __init__(self, kind, pts, stroke, fill, box, groups=()):
        self.kind, self.pts, self.stroke, self.fill, self.box = kind, pts, stroke, fill, box
        self.groups = groups  # our side: the data-* attributes of enclosing groups

    def segments(self):
        return list(zip(self.pts, self.pts[1:])) if self.kind in ("line", "poly") else []


def box_of(pts):
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return (min(xs), min(ys), max(xs), max(ys))


def union(a, b):
    if a is None:
        return b
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def arc_box(p0, r, large, sweep, p1):
    """Bounds of an SVG elliptical arc with equal radii."""
    (x0, y0), (x1, y1) = p0, p1
    d = math.dist(p0, p1)
    if r <= 0 or d == 0:
        return box_of([p0, p1])
    r = max(r, d / 2)
    mx, my = (x0 + x1) / 2, (y0 + y1) / 2
    h = math.sqrt(max(r * r - (d / 2) ** 2, 0))
    ux, uy = (y0 - y1) / d, (x1 - x0) / d  # unit normal of the chord
    sign = 1 if large != sweep else -1
    cx, cy = mx + sign * h * ux, my + sign * h * uy
    a0, a1 = math.atan2(y0 - cy, x0 - cx), math.atan2(y1 - cy, x1 - cx)
    span = (a1 - a0) % (2 * math.pi) if sweep else -((a0 - a1) % (2 * math.pi))
    pts = [p0, p1]
    for k in range(4):
        a = k * math.pi / 2
        rel = (a - a0) % (2 * math.pi) if sweep else -((a0 - a) % (2 * math.pi))
        if (sweep and rel <= span) or (not sweep and rel >= span):
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return box_of(pts)


NUM = r"-?\d+(?:\.\d+)?(?:[eE]-?\d+)?"


def parse_path(d):
    """Lines and arcs of a path of M, L, A, Z (KiCad also writes "M x,y x,y ..." polylines)."""
    tokens = re.findall(r"[MLAZmlaz]|" + NUM, d)
    out, cur, cmd, i = [], [], "M", 0
    while i < len(tokens):
        t = tokens[i]
        if t.isalpha():
            cmd = t.upper()
            i += 1
            if cmd == "Z" and cur:
                cur.append(cur[0])
            continue
        if cmd == "M":
            if len(cur) > 1:
                out.append(("poly", cur))
            cur = [(float(tokens[i]), float(tokens[i + 1]))]
            i += 2
            cmd = "L"
        elif cmd == "L":
            cur.append((float(tokens[i]), float(tokens[i + 1])))
            i += 2
        elif cmd == "A":
            r = float(tokens[i])
            large, sweep = int(float(tokens[i + 3])), int(float(tokens[i + 4]))
            end = (float(tokens[i + 5]), float(tokens[i + 6]))
            out.append(("arc", [cur[-1], end], arc_box(cur[-1], r, large, sweep, end)))
            cur = [end]
            i += 7
        else:
            i += 1
    if len(cur) > 1:
        out.append(("poly", cur))
    return out


def style_of(el, inherited):
    s = dict(inherited)
    for part in (el.get("style") or "").split(";"):
        if ":" in part:
            k, v = part.split(":", 1)
            s[k.strip()] = v.strip()
    for k in ("stroke", "fill", "stroke-width"):
        if el.get(k):
            s[k] = el.get(k)
    return s


def prims_of(el, style, groups, out, css=None):
    tag = el.tag.replace(SVG, "")
    stroke, fill = style.get("stroke", ""), style.get("fill", "")
    f = lambda k: float(el.get(k, 0))
    if tag == "path":
        for item in parse_path(el.get("d", "")):
            if item[0] == "arc":
                out.append(Prim("arc", item[1], stroke, fill, item[2], groups))
            else:
                out.append(Prim("poly", item[1], stroke, fill, box_of(item[1]), groups))
    elif tag == "line":
        pts = [(f("x1"), f("y1")), (f("x2"), f("y2"))]
        out.append(Prim("line", pts, stroke, fill, box_of(pts), groups))
    elif tag in ("polyline", "polygon"):
        nums = [float(v) for v in re.findall(NUM, el.get("points", ""))]
        pts = list(zip(nums[0::2], nums[1::2]))
        if tag == "polygon" and pts:
            pts.append(pts[0])
        if len(pts) > 1:
            out.append(Prim("poly", pts, stroke, fill, box_of(pts), groups))
    elif tag == "rect":
        x, y, w, h = f("x"), f("y"), f("width"), f("height")
        pts = [(x, y), (x + w, y), (x + w, y + h), (x, y + h), (x, y)]
        out.append(Prim("poly", pts, stroke, fill, box_of(pts), groups))
    elif tag == "circle":
        cx, cy, r = f("cx"), f("cy"), f("r")
        out.append(Prim("circle", [(cx, cy)], stroke, fill, (cx - r, cy - r, cx + r, cy + r), groups))


def read_kicad(path):
    """KiCad's drawing: its shapes by colour, text glyph strokes left out."""
    out = []

    def walk(el, style):
        if el.get("class") == "stroked-text":
            return
        tag = el.tag.replace(SVG, "")
        if tag in ("text", "title", "desc"):
            return
        s = style_of(el, style)
        prims_of(el, {k: v.upper() for k, v in s.items()}, (), out)
        for c in el:
            walk(c, s)

    walk(ET.parse(path).getroot(), {})
    return out


def read_ours(path):
    """Our drawing: shapes with the classes and data-* of the groups around them."""
    out = []

    def walk(el, groups):
        tag = el.tag.replace(SVG, "")
        if tag in ("text", "style", "title", "desc"):
            return
        here = groups
        if tag == "g":
            here = groups + (dict(el.attrib),)
        else:
            own = style_of(el, {}).get("stroke", "").upper()
            prims_of(el, {"stroke": el.get("class", ""), "fill": own}, groups, out)
        for c in el:
            walk(c, here)

    walk(ET.parse(path).getroot(), ())
    return out


# ---------------------------------------------------------------- pairing

def near(p, q, tol):
    return math.dist(p, q) <= tol


def point_on_segment(p, a, b, tol):
    """Distance of p from segment ab is within tol, and where along it (0..len)."""
    ax, ay = b[0] - a[0], b[1] - a[1]
    L = math.hypot(ax, ay)
    if L == 0:
        return near(p, a, tol), 0.0
    t = ((p[0] - a[0]) * ax + (p[1] - a[1]) * ay) / L
    px, py = a[0] + ax * t / L, a[1] + ay * t / L
    return math.dist(p, (px, py)) <= tol and -tol <= t <= L + tol, t


class Result:
    def __init__(self):
        self.matched = self.missing = self.off = 0
        self.worst = 0.0
        self.notes = []

    def add(self, what, offset):
        if offset is None:
            self.missing += 1
            self.notes.append(f"missing {what}")
        elif offset > TOL:
            self.off += 1
            self.notes.append(f"off {what} by {offset:.4f}")
        else:
            self.matched += 1
        if offset is not None:
            self.worst = max(self.worst, offset)

    def ok(self):
        return self.missing == 0 and self.off == 0


def group_attr(prim, cls, attr):
    for g in prim.groups:
        if cls in (g.get("class") or "").split():
            return g.get(attr)
    return None


def compare_wires(ours, kicad, cls, colour, res, derived, used):
    mine = [p for p in ours if cls in p.stroke.split()]
    colours = {colour} | {p.fill for p in mine if p.fill}
    ksegs = [(a, b) for p in kicad if p.stroke in colours for a, b in p.segments()]
    for p in mine:
        for a, b in p.segments():
            if a == b:
                continue
            ends = []
            for end in (a, b):
                best = None
                for i, (ka, kb) in enumerate(ksegs):
                    on_a, _ = point_on_segment(ka, a, b, TOL)
                    on_b, _ = point_on_segment(kb, a, b, TOL)
                    if not (on_a and on_b):
                        continue  # only KiCad's pieces of this same run
                    for k in (ka, kb):
                        d = math.dist(k, end)
                        if d <= REACH and (best is None or d < best[0]):
                            best = (d, k, i)
                ends.append(best)
            what = f"{cls} {a[0]:.4f},{a[1]:.4f} {b[0]:.4f},{b[1]:.4f}"
            if None in ends:
                res.add(what, None)
                continue
            res.add(what, max(e[0] for e in ends))
            for i, (ka, kb) in enumerate(ksegs):
                if point_on_segment(ka, a, b, TOL)[0] and point_on_segment(kb, a, b, TOL)[0]:
                    used.add((cls, i))
            derived.append((cls, "", [ends[0][1], ends[1][1]]))
    return sum(1 for i in range(len(ksegs)) if (cls, i) not in used)


def compare_pins(ours, kicad, res, derived):
    ksegs = [(a, b) for p in kicad if p.stroke not in (K_WIRE, K_BUS) for a, b in p.segments()]
    for p in ours:
        if "pin-line" not in p.stroke.split() or p.kind != "line":
            continue
        tip, root = p.pts
        if tip == root:
            continue  # a pin of no length draws no line to pair
        ref, pin = group_attr(p, "symbol", "data-ref"), group_attr(p, "pin", "data-pin")
        unit = group_attr(p, "symbol", "data-unit")
        best = None
        for ka, kb in ksegs:
            for k, other in ((ka, kb), (kb, ka)):
                d = math.dist(k, tip)
                # KiCad's line of the pin runs from its end towards the body.
                if d <= REACH and point_on_segment(other, tip, root, REACH)[0]:
                    if best is None or d < best[0]:
                        best = (d, k)
        res.add(f"pin {ref}:{pin} at {tip[0]:.4f},{tip[1]:.4f}", best and best[0])
        if best:
            derived.append(("pin", f"{ref}:{unit}:{pin}", [best[1]]))


class Grid:
    """KiCad's shapes bucketed by where they are, for pairing by nearness."""

    CELL = 5.0

    def __init__(self, prims):
        self.cells = {}
        for i, p in enumerate(prims):
            for key in self.keys(p.box, 0):
                self.cells.setdefault(key, []).append(i)
        self.prims = prims

    def keys(self, box, reach):
        c = self.CELL
        for gx in range(math.floor((box[0] - reach) / c), math.floor((box[2] + reach) / c) + 1):
            for gy in range(math.floor((box[1] - reach) / c), math.floor((box[3] + reach) / c) + 1):
                yield (gx, gy)

    def near(self, box, reach):
        seen = set()
        for key in self.keys(box, reach):
            for i in self.cells.get(key, ()):
                if i not in seen:
                    seen.add(i)
                    yield i, self.prims[i]


def box_distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def compare_symbols(ours, kicad, res, shape_res, derived):
    """A symbol's box on KiCad's side is the union of KiCad's shapes paired with its own;
    each shape of ours (body, pin line, pin mark) is compared with its pair by its bounds."""
    parts = {}
    for p in ours:
        ref = group_attr(p, "symbol", "data-ref")
        if ref is not None and p.stroke != "dnp-mark":  # the cross over a part not fitted
            parts.setdefault((ref, group_attr(p, "symbol", "data-unit")), []).append(p)
    shapes = [p for p in kicad if p.stroke not in (K_WIRE, K_BUS)]
    grid = Grid(shapes)
    for (ref, unit), prims in sorted(parts.items(), key=lambda kv: (kv[0][0] or "", kv[0][1] or "")):
        box = kbox = None
        unpaired = 0
        for p in prims:
            box = union(box, p.box)
            best = None
            for i, k in grid.near(p.box, REACH):
                kind_ok = (k.kind == p.kind) or (k.kind in ("poly", "line") and p.kind in ("poly", "line"))
                if kind_ok:
                    d = box_distance(p.box, k.box)
                    if d <= REACH and (best is None or d < best[0]):
                        best = (d, k)
            shape_res.add(f"{p.kind} of {ref} {p.stroke} at {' '.join(f'{v:.4f}' for v in p.box)}",
                          best and best[0])
            if best:
                kbox = union(kbox, best[1].box)
            else:
                unpaired += 1
        what = f"symbol {ref} unit {unit} box {' '.join(f'{v:.4f}' for v in box)}"
        if kbox is None:
            res.add(what, None)
            continue
        off = box_distance(box, kbox)
        if off > TOL or unpaired:
            what += f" (KiCad {' '.join(f'{v:.4f}' for v in kbox)}; {unpaired} shapes unpaired)"
        res.add(what, off if not unpaired else max(off, REACH))
        derived.append(("symbol", f"{ref}:{unit}", [(kbox[0], kbox[1]), (kbox[2], kbox[3])]))


LABEL_GROUPS = ("global_label", "hierarchical_label", "directive_label", "netclass_flag", "sheet-pin")


def compare_labels(ours, kicad, res, derived):
    """The outlines of labels and sheet pins, each paired with KiCad's by its bounds."""
    grid = Grid([p for p in kicad if p.stroke not in (K_WIRE, K_BUS)])
    for p in ours:
        kinds = [c for c in LABEL_GROUPS if group_attr(p, c, "class") is not None]
        if not kinds:
            continue
        name = group_attr(p, kinds[0], "data-net")
        best = None
        for _, k in grid.near(p.box, REACH):
            if k.kind == p.kind or {k.kind, p.kind} <= {"poly", "line"}:
                d = box_distance(p.box, k.box)
                if d <= REACH and (best is None or d < best[0]):
                    best = (d, k)
        res.add(f"{kinds[0]} {name} {p.kind} at {' '.join(f'{v:.4f}' for v in p.box)}",
                best and best[0])
        if best:
            b = best[1].box
            derived.append(("label", name, [(b[0], b[1]), (b[2], b[3])]))


def compare_marks(ours, kicad, res):
    """Junction dots and no-connect crosses, each paired with KiCad's by its bounds."""
    grid = Grid([p for p in kicad if p.fill == K_WIRE or p.stroke == K_BUS])
    for p in ours:
        kind = p.stroke.split()[0] if p.stroke else ""
        if kind not in ("junction", "nc") or group_attr(p, "symbol", "class"):
            continue
        best = None
        for _, k in grid.near(p.box, REACH):
            if (k.kind == "circle") == (p.kind == "circle"):
                d = box_distance(p.box, k.box)
                if d <= REACH and (best is None or d < best):
                    best = d
        res.add(f"{kind} at {' '.join(f'{v:.4f}' for v in p.box)}", best)


def texts_of(path, ours):
    """Each text's content and the middle of its baseline, read from the <text> elements
    (KiCad writes an invisible one under each stroked text, placed as ours are)."""
    out = []
    root = ET.parse(path).getroot()

    def walk(el, turn):
        tag = el.tag.replace(SVG, "")
        if el.get("class") == "drawing-sheet":
            return  # KiCad's export leaves its drawing sheet out
        m = re.match(r"rotate\(([-\d.]+)", el.get("transform") or "")
        here = turn + (float(m.group(1)) if m else 0)
        if tag == "text":
            content = "".join(el.itertext())
            length = float(el.get("textLength") or 0)
            x, y = float(el.get("x")), float(el.get("y"))
            if not ours:
                length -= 0.16 * float(el.get("font-size")) * 0.75  # KiCad's counts the pen
            shift = {"start": 0.5, "middle": 0, "end": -0.5}.get(el.get("text-anchor"), 0.5)
            vertical = round(here) % 180 != 0
            mid = (x, y - shift * length) if vertical else (x + shift * length, y)
            out.append((content, mid, vertical))
            return
        for c in el:
            walk(c, here)

    walk(root, 0)
    return out


def compare_texts(ours_svg, kicad_svg, res):
    """Where each text stands: the middle of its baseline against KiCad's of the same text."""
    kicad = {}
    for content, mid, vertical in texts_of(kicad_svg, False):
        kicad.setdefault(content, []).append((mid, vertical))
    for content, mid, vertical in texts_of(ours_svg, True):
        if not content.strip() or vertical:
            continue  # KiCad's invisible copy of a turned text stands apart from its strokes
        best = None
        for kmid, kvertical in kicad.get(content, ()):
            d = math.dist(mid, kmid)
            if kvertical == vertical and d <= 3 * REACH and (best is None or d < best):
                best = d
        res.add(f"text {content!r} at {mid[0]:.4f},{mid[1]:.4f}", best)


def compare_sheet(ours_svg, kicad_svg):
    ours, kicad = read_ours(ours_svg), read_kicad(kicad_svg)
    results = {k: Result() for k in ("symbols", "shapes", "pins", "wires", "labels", "marks")}
    derived, used = [], set()
    compare_symbols(ours, kicad, results["symbols"], results["shapes"], derived)
    compare_pins(ours, kicad, results["pins"], derived)
    left = compare_wires(ours, kicad, "wire", K_WIRE, results["wires"], derived, used)
    left += compare_wires(ours, kicad, "bus", K_BUS, results["wires"], derived, used)
    compare_labels(ours, kicad, results["labels"], derived)
    compare_marks(ours, kicad, results["marks"])
    if TEXTS:
        results["texts"] = Result()
        compare_texts(ours_svg, kicad_svg, results["texts"])
    return results, left, derived


# ---------------------------------------------------------------- running both programs


class Kicad:
    def __init__(self, cli, chroot):
        self.cli, self.chroot = cli, chroot

    def export(self, base, root, out_dir):
        """KiCad's SVG of every sheet of the design of `root` (in folder `base`), into out_dir."""
        if self.chroot:
            stage = tempfile.mkdtemp(dir=os.path.join(self.chroot, "tmp"), prefix="murdal-geom-")
            try:
                shutil.copytree(base, os.path.join(stage, "in"))
                inside = "/" + os.path.relpath(stage, self.chroot)
                cmd = ["chroot", self.chroot] + self.cli + [
                    "sch", "export", "svg", "--exclude-drawing-sheet", "--no-background-color",
                    "--output", inside + "/out", inside + "/in/" + os.path.relpath(root, base)]
                run = subprocess.run(cmd, capture_output=True, text=True)
                if os.path.isdir(os.path.join(stage, "out")):
                    shutil.copytree(os.path.join(stage, "out"), out_dir, dirs_exist_ok=True)
            finally:
                shutil.rmtree(stage, ignore_errors=True)
        else:
            cmd = self.cli + ["sch", "export", "svg", "--exclude-drawing-sheet",
                              "--no-background-color", "--output", out_dir, root]
            run = subprocess.run(cmd, capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"kicad-cli failed on {root}: {run.stdout}{run.stderr}")


def designs_of(arg, scratch):
    if arg.endswith(".tar.xz"):
        dest = os.path.join(scratch, os.path.basename(arg)[: -len(".tar.xz")])
        os.makedirs(dest, exist_ok=True)
        with tarfile.open(arg) as tar:
            tar.extractall(dest, filter="data") if hasattr(tarfile, "data_filter") else tar.extractall(dest)
        return [(os.path.basename(dest), dest, r) for r in find_roots(dest)]
    if os.path.isdir(arg):
        return [(os.path.basename(os.path.normpath(arg)), arg, r) for r in find_roots(arg)]
    return [(os.path.splitext(os.path.basename(arg))[0], os.path.dirname(os.path.abspath(arg)), arg)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("designs", nargs="+")
    ap.add_argument("--tool", default=os.path.join(here, "..", "build", "release", "schematic_svg_tool"))
    ap.add_argument("--kicad-cli", default="kicad-cli")
    ap.add_argument("--chroot", default=os.environ.get("MURDAL_KICAD_CHROOT", ""))
    ap.add_argument("--work", help="keep both drawings here (default: a temporary folder)")
    ap.add_argument("--derive", help="write what KiCad drew, keyed by our ids, to this file")
    ap.add_argument("--verbose", action="store_true", help="list every miss and offset")
    ap.add_argument("--texts", action="store_true",
                    help="compare where each horizontal text stands too")
    args = ap.parse_args()
    global TEXTS
    TEXTS = args.texts
    kicad = Kicad(args.kicad_cli.split(), args.chroot)
    work = args.work or tempfile.mkdtemp(prefix="murdal-geom-")
    all_ok, derived_rows = True, []
    totals = {k: [0, 0, 0] for k in ("symbols", "shapes", "pins", "wires", "labels", "marks")}
    for arg in args.designs:
        for name, base, root in designs_of(arg, os.path.join(work, "inputs")):
            kdir, odir = os.path.join(work, name, "kicad"), os.path.join(work, name, "ours")
            os.makedirs(kdir, exist_ok=True)
            kicad.export(base, root, kdir)
            run = subprocess.run([args.tool, root, odir], capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{name}: our drawing failed: {run.stderr.strip()}")
                all_ok = False
                continue
            for line in run.stdout.splitlines():
                svg, instance, _ = line.split("\t")
                # KiCad writes a sheet name's path separators as underscores.
                kfile = os.path.join(kdir, svg.replace("/", "_"))
                if not os.path.exists(kfile):
                    print(f"{name}/{svg}: KiCad wrote no such sheet")
                    all_ok = False
                    continue
                results, left, derived = compare_sheet(os.path.join(odir, svg), kfile)
                ok = all(r.ok() for r in results.values())
                all_ok &= ok
                cells = []
                for k, r in results.items():
                    t = totals.setdefault(k, [0, 0, 0])
                    t[0], t[1], t[2] = t[0] + r.matched, t[1] + r.missing, t[2] + r.off
                    cells.append(f"{k} {r.matched}/{r.missing}/{r.off} (worst {r.worst:.4f})")
                print(f"{'ok  ' if ok else 'FAIL'} {name}/{svg}: " + ", ".join(cells) +
                      f"; KiCad wire pieces unpaired {left}")
                if args.verbose or not ok:
                    for k, r in results.items():
                        for n in r.notes[: None if args.verbose else 12]:
                            print(f"       {n}")
                for kind, key, pts in derived:
                    coords = " ".join(f"{x:.4f} {y:.4f}" for x, y in pts)
                    derived_rows.append(f"{svg}\t{kind}\t{key}\t{coords}")
    print("total (matched/missing/off): " +
          ", ".join(f"{k} {t[0]}/{t[1]}/{t[2]}" for k, t in totals.items()))
    if args.derive:
        with open(args.derive, "w") as f:
            f.write("# What KiCad 9 drew of " + ", ".join(os.path.basename(d) for d in args.designs) +
                    " (kicad-cli sch export svg), keyed by our ids:\n# sheet, kind, id (reference:unit, "
                    "reference:unit:pin), coordinates in mm. Symbols: box corners;\n# pins: the connecting end; "
                    "wires and buses: both ends; labels: an outline's box. Made by\n# bench/schematic_geometry.py --derive.\n")
            f.write("\n".join(derived_rows) + "\n")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
