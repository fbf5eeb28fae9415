#!/usr/bin/env python3
"""Compares the schematic reader's connectivity with each design's board.

usage: bench/kicad_boards.py BUILD_DIR ARCHIVE_OR_FOLDER...

For every design (a .tar.xz holding a KiCad project, or a folder), the root
schematic is the one named after the board. Two parts are a pair when some
net connects them; pairs are counted among the parts both sides know. Prints
one line per design: pairs on the board, pairs both agree on, pairs the
schematic misses and pairs it adds.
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
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool = os.path.join(sys.argv[1], "schematic_nets_tool")
    for design in sys.argv[2:]:
        name = os.path.basename(design.rstrip("/")).removesuffix(".tar.xz")
        if os.path.isdir(design):
            print(compare(tool, design, name), flush=True)
            continue
        with tempfile.TemporaryDirectory() as scratch:
            with tarfile.open(design) as archive:
                archive.extractall(scratch, filter="data")
            print(compare(tool, scratch, name), flush=True)


if __name__ == "__main__":
    main()
