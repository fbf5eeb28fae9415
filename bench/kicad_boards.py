#!/usr/bin/env python3
"""Compares the schematic reader's connectivity with each design's board.

usage: bench/kicad_boards.py [--bom] BUILD_DIR ARCHIVE_OR_FOLDER...

For every design (a .tar.xz holding a KiCad project, or a folder), the root
schematic is the one named after the board. Two parts are a pair when some
net connects them; pairs are counted among the parts both sides know. Prints
one line per design: pairs on the board, pairs both agree on, pairs the
schematic misses and pairs it adds.

With --bom it compares the components the schematic gives as the BOM with the
footprints on the board instead: references on both, on the board only (board
items without a schematic part, DNP parts), on the schematic only, and values
and footprints that differ.
"""
import glob
import itertools
import os
import re
import subprocess
import sys
import tarfile
import tempfile


def tokens(text):
    return re.findall(r'\(|\)|"(?:\\.|[^"\\])*"|[^\s()"]+', text)


def parse(text):
    stack = [[]]
    for tok in tokens(text):
        if tok == "(":
            stack.append([])
        elif tok == ")":
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(tok[1:-1] if tok.startswith('"') else tok)
    return stack[0][0]


def board_nets(path):
    tree = parse(open(path, encoding="utf-8", errors="replace").read())
    nets = {}
    for fp in tree:
        if not isinstance(fp, list) or fp[0] not in ("footprint", "module"):
            continue
        ref = None
        for c in fp:
            if isinstance(c, list) and len(c) > 2 and c[0] in ("fp_text", "property") \
                    and c[1] in ("reference", "Reference"):
                ref = c[2]
        for pad in (c for c in fp if isinstance(c, list) and c[0] == "pad"):
            for d in pad:
                if isinstance(d, list) and d[0] == "net" and len(d) >= 3:
                    nets.setdefault(d[2], set()).add(ref)
    return nets


def schematic_nets(tool, root):
    run = subprocess.run([tool, root], capture_output=True, text=True)
    if run.returncode:
        raise RuntimeError(run.stderr.strip())
    nets = {}
    for line in run.stdout.splitlines():
        fields = line.split("\t")
        nets[fields[1]] = {pin.rsplit(":", 1)[0] for pin in fields[2:]}
    return nets


def pairs(nets, keep):
    out = set()
    for refs in nets.values():
        out.update(itertools.combinations(sorted(r for r in refs if r in keep), 2))
    return out


def board_parts(path):
    tree = parse(open(path, encoding="utf-8", errors="replace").read())
    parts = {}
    for fp in tree:
        if not isinstance(fp, list) or fp[0] not in ("footprint", "module"):
            continue
        ref = value = None
        for c in fp:
            if isinstance(c, list) and len(c) > 2 and c[0] in ("fp_text", "property"):
                if c[1] in ("reference", "Reference"):
                    ref = c[2]
                if c[1] in ("value", "Value"):
                    value = c[2]
        if ref:
            parts[ref] = (value, fp[1])
    return parts


def compare_bom(tool, folder, name):
    boards = glob.glob(folder + "/**/*.kicad_pcb", recursive=True)
    if not boards:
        return f"{name}\tno board"
    root = boards[0][: -len(".kicad_pcb")] + ".kicad_sch"
    run = subprocess.run([tool, "--bom", root], capture_output=True, text=True)
    if run.returncode:
        return f"{name}\terror {run.stderr.strip()}"
    sch = {}
    for line in run.stdout.splitlines():
        _, ref, value, footprint = line.split("\t")
        sch[ref] = (value, footprint)
    board = board_parts(boards[0])
    both = set(sch) & set(board)
    values = sum(sch[r][0] != board[r][0] for r in both)
    footprints = sum(sch[r][1] != board[r][1] for r in both)
    line = (f"{name}\tschematic={len(sch)}\tboard={len(board)}\tboth={len(both)}"
            f"\tboard_only={len(set(board) - set(sch))}\tschematic_only={len(set(sch) - set(board))}"
            f"\tvalues_differ={values}\tfootprints_differ={footprints}")
    if set(board) - set(sch):
        line += f"\n  board only e.g. {sorted(set(board) - set(sch))[:8]}"
    if set(sch) - set(board):
        line += f"\n  schematic only e.g. {sorted(set(sch) - set(board))[:8]}"
    return line


def compare(tool, folder, name):
    boards = glob.glob(folder + "/**/*.kicad_pcb", recursive=True)
    if not boards:
        return f"{name}\tno board"
    root = boards[0][: -len(".kicad_pcb")] + ".kicad_sch"
    if not os.path.exists(root):
        return f"{name}\tno root schematic"
    board = board_nets(boards[0])
    try:
        schematic = schematic_nets(tool, root)
    except RuntimeError as e:
        return f"{name}\terror {e}"
    version = re.search(r"\(version (\d+)\)", open(root, encoding="utf-8", errors="replace").read(400))
    keep = set().union(*board.values()) & set().union(*schematic.values())
    b, s = pairs(board, keep), pairs(schematic, keep)
    missed = sorted(b - s)
    line = (f"{name}\tv{version.group(1) if version else '?'}\tboard={len(b)}\tagree={len(b & s)}"
            f"\tmissed={len(b - s)}\textra={len(s - b)}")
    if missed:
        line += f"\n  missed e.g. {missed[:5]}"
    if s - b:
        line += f"\n  extra e.g. {sorted(s - b)[:5]}"
    return line


def main():
    args = sys.argv[1:]
    check = compare
    if args and args[0] == "--bom":
        check = compare_bom
        args = args[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    tool = os.path.join(args[0], "schematic_nets_tool")
    for design in args[1:]:
        name = os.path.basename(design.rstrip("/")).removesuffix(".tar.xz")
        if os.path.isdir(design):
            print(check(tool, design, name), flush=True)
            continue
        with tempfile.TemporaryDirectory() as scratch:
            with tarfile.open(design) as archive:
                archive.extractall(scratch, filter="data")
            print(check(tool, scratch, name), flush=True)


if __name__ == "__main__":
    main()
