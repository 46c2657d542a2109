#!/usr/bin/env python3
"""Every #include "..." in src/ points at the file's own layer or one below it.

Layers, bottom to top: common, platform, report, formats (archive, image), convert, and at
the top driver and pack, which never include each other. Folders of one layer may include
each other's headers; a header may not include anything above its own layer.
"""
import pathlib
import re
import sys

LEVELS = {
    "common": 0,
    "platform": 1,
    "report": 2,
    "archive": 3,
    "image": 3,
    "convert": 4,
    "driver": 5,
    "pack": 5,
}
# Folders of one level that still must not meet.
APART = {frozenset({"driver", "pack"})}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        own = path.relative_to(src).parts[0]
        if own not in LEVELS:
            faults.append(f"{path}: folder '{own}' has no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="latin-1").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1).split("/")[0]
            if target not in LEVELS:
                faults.append(f"{path}:{number}: '{match.group(1)}' is in no layer")
            elif LEVELS[target] > LEVELS[own]:
                faults.append(f"{path}:{number}: {own} includes {match.group(1)} from a higher layer")
            elif frozenset({own, target}) in APART:
                faults.append(f"{path}:{number}: {own} includes {match.group(1)} from {target}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
