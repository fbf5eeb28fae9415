#!/usr/bin/env python3
"""How `murdal inspect` reads each of a set of BOM and FMEA files.

usage: bench/inspect_files.py BUILD_DIR FILE...

Each file is put in a scratch copy of examples/power-board in place of the
BOM (.csv) or the FMEA workbook (.xlsx, .xlsm) and inspected. Prints one
line per file: read or refused, what was found (encoding, delimiter, sheet,
header row, rows, records) and the warnings or the refusal.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "power-board")


def inspect(murdal, path):
    bom = path.lower().endswith(".csv")
    with tempfile.TemporaryDirectory() as project:
        for name in ("bom.csv", "dfmea.xlsx"):
            shutil.copy(os.path.join(EXAMPLE, name), project)
        with open(os.path.join(project, ".murdal.yml"), "w", encoding="utf-8") as config:
            config.write("inputs:\n  bom: %s\n  fmea: %s\n" % (
                json.dumps(path if bom else "bom.csv"), json.dumps("dfmea.xlsx" if bom else path)))
        run = subprocess.run([murdal, "inspect", "--format", "json"], cwd=project,
                             capture_output=True, text=True)
        return json.loads(run.stdout)["inputs"][0 if bom else 1]


def describe(entry):
    if not entry.get("read"):
        return "refused\t" + entry.get("error", "")
    found = [f"{k}={entry[k]!r}" for k in ("encoding", "delimiter", "sheet", "header_row")
             if k in entry]
    found.append(f"rows={entry.get('rows')}")
    found.append(f"records={entry.get('components', entry.get('items'))}")
    warnings = entry.get("warnings", [])
    return "read\t" + " ".join(found) + "".join("\n    warning: " + w for w in warnings)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    murdal = os.path.abspath(os.path.join(sys.argv[1], "murdal"))
    for path in sys.argv[2:]:
        print(os.path.basename(path) + "\t" + describe(inspect(murdal, os.path.abspath(path))),
              flush=True)


if __name__ == "__main__":
    main()
