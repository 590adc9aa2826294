#!/usr/bin/env python3
"""Checks that the folders of the tool chain include each other one way only.

usage: check_layers.py ROOT

Every `#include "folder/file.h"` of a .h, .cpp or .y file under ROOT is read as
text and checked against the declaration below; each include that runs against it
(or that climbs out with "../") is printed with its file and line, and the exit
status is 1 if there is any, or if a folder holds sources without being declared.
"""
import os
import re
import sys

# The assembler's layers, top first: a folder includes its own headers and those of
# the folders after it. object/ sits beside core/: the layers above core may use it,
# core itself may not.
LAYERS = ["driver", "parser", "output", "listing", "source", "symbols", "core"]
BESIDE_CORE = "object"

# The other programs and libraries, each with the folders it may include besides its
# own: only the bottom floor and the object-format library, never the assembler.
PROGRAMS = {
    "object": [],
    "dump": ["object", "core"],
    "linker": ["object", "core"],
    "link": ["linker", "object", "core"],
    "preprocessor": ["object", "core"],
    "mp": ["preprocessor", "object", "core"],
}

# Folders outside the layers: tests and tools may reach into any module.
UNCHECKED = {"tests", "bench", "fuzz", "tools", "editors", "examples", "docs", "cmake", "include"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".y")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')


def allowed_folders(folder):
    if folder in PROGRAMS:
        return {folder, *PROGRAMS[folder]}
    below = LAYERS[LAYERS.index(folder):]
    return set(below) | ({BESIDE_CORE} if folder != "core" else set())


def main(root):
    declared = set(LAYERS) | set(PROGRAMS)
    faults = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path) or folder.startswith((".", "build")) or folder in UNCHECKED:
            continue
        sources = [
            os.path.join(d, f)
            for d, _, files in os.walk(path)
            for f in sorted(files)
            if f.endswith(SOURCE_SUFFIXES)
        ]
        if not sources:
            continue
        if folder not in declared:
            faults.append(f"{folder}/: a folder of sources that the layers do not declare")
            continue
        allowed = allowed_folders(folder)
        for source in sorted(sources):
            with open(source, errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) == "..":
                        name = os.path.relpath(source, root).replace(os.sep, "/")
                        faults.append(f"{name}:{number}: a relative include: {line.strip()}")
                    elif m and m.group(1) in declared and m.group(1) not in allowed:
                        name = os.path.relpath(source, root).replace(os.sep, "/")
                        faults.append(f"{name}:{number}: {folder} includes {line.strip()}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} upward, relative or undeclared includes")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
