#!/usr/bin/env python3
"""Checks that each translation is complete and current.

lupdate runs over the sources into a copy of each .ts file (the files themselves stay untouched);
the copy then must have no message that is new or unfinished (a text nobody translated yet) and
none that vanished from the sources (a translation left over). Every translation must also carry
each placeholder of its source (%1 to %99, %n), invent none, and keep a menu accelerator where
the source has one. Exit status 1 lists every fault.

    check_translations.py --lupdate PATH --include DIR --sources PATH... --ts FILE...
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

PLACEHOLDER = re.compile(r"%(?:L?\d{1,2}|n)")


def placeholders(text):
    return sorted(set(PLACEHOLDER.findall(text or "")))


def has_accelerator(text):
    return re.search(r"&[^&\s]", text or "") is not None


def faults_of(ts_path, original_name):
    faults = []
    root = ET.parse(ts_path).getroot()
    for context in root.iter("context"):
        context_name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            where = f"{original_name}: {context_name}: {source!r}"
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "unfinished"
            if kind in ("vanished", "obsolete"):
                faults.append(f"{where}: no longer in the sources (remove it: cmake --build BUILD --target keyloft-lupdate)")
                continue
            if kind == "unfinished" or translation is None:
                faults.append(f"{where}: not translated")
                continue
            forms = [f.text or "" for f in translation.iter("numerusform")] if message.get("numerus") == "yes" \
                else [translation.text or ""]
            wanted = placeholders(source)
            for form in forms:
                if not form.strip():
                    faults.append(f"{where}: an empty translation")
                elif placeholders(form) != wanted:
                    faults.append(f"{where}: the translation {form!r} has the placeholders {placeholders(form)}, "
                                  f"the source {wanted}")
                elif has_accelerator(source) != has_accelerator(form):
                    faults.append(f"{where}: the translation {form!r} does not keep the source's & accelerator")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--include", required=True)
    parser.add_argument("--sources", nargs="+", required=True)
    parser.add_argument("--ts", nargs="+", required=True)
    args = parser.parse_args()

    faults = []
    with tempfile.TemporaryDirectory(prefix="keyloft-ts-") as scratch:
        for ts in map(Path, args.ts):
            copy = Path(scratch) / ts.name
            shutil.copyfile(ts, copy)
            run = subprocess.run([args.lupdate, "-silent", "-I", args.include, "-locations", "none",
                                  *args.sources, "-ts", str(copy)], capture_output=True, text=True, timeout=300)
            if run.returncode != 0:
                faults.append(f"{ts.name}: lupdate failed: {run.stderr.strip()}")
                continue
            faults += faults_of(copy, ts.name)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) in the translations", file=sys.stderr)
        return 1
    print(f"{len(args.ts)} translation(s) complete and current")
    return 0


if __name__ == "__main__":
    sys.exit(main())
