#!/usr/bin/env python3
"""Fails when an engine file includes a higher engine folder, the agent, the app or Qt.

The engine's folders form a ladder; a folder may include its own folder and any folder below it:
Base, Platform, Core, Scanning, Removal, Automation, Shredder. Every engine include names its folder
("VoradezEdad/Core/Paths.hpp"), so the check needs nothing but the text of the sources.

Usage: check_layers.py [SOURCE_ROOT]   (default: the Sources folder beside this script's folder)
"""
import os
import re
import sys

LAYERS = ["Base", "Platform", "Core", "Scanning", "Removal", "Automation", "Shredder"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
FORBIDDEN_PREFIXES = ("KelvaraAgent/", "KelvaraApp/", "Qt", "QtCore/", "QtWidgets/", "QtGui/")


def problems_in(path, rel, own):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, target = m.groups()
            where = f"{rel}:{number}"
            if target.startswith(FORBIDDEN_PREFIXES) or re.match(r"Q[A-Z]\w*$", target):
                found.append(f"{where}: the engine includes {target}, which belongs to a program above it")
                continue
            if quote == "<":
                continue
            if not target.startswith("VoradezEdad/"):
                found.append(f"{where}: \"{target}\" does not name its folder (write \"VoradezEdad/<Folder>/...\")")
                continue
            folder = target.split("/")[1]
            if folder not in LAYERS:
                found.append(f"{where}: \"{target}\" is not in an engine folder")
            elif LAYERS.index(folder) > LAYERS.index(own):
                found.append(f"{where}: {own} includes {folder} (\"{target}\"), a higher folder")
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Sources")
    engine = os.path.join(sources, "VoradezEdad")
    problems, checked = [], 0
    for dirpath, _, files in os.walk(engine):
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp", ".h", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, sources)
            own = rel.split(os.sep)[1]
            if own not in LAYERS:
                problems.append(f"{rel}: lies outside the engine folders ({', '.join(LAYERS)})")
                continue
            checked += 1
            problems += problems_in(path, rel, own)
    for p in problems:
        print(p)
    if checked == 0:
        print(f"no engine sources found under {engine}")
        return 1
    print(f"{checked} engine files checked, {len(problems)} layering problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
