#!/usr/bin/env python3
"""Every #include "..." in src/ points at the file's own layer or one below it.

Layers, bottom to top: common, platform, report, formats (archive, image), convert, and at
the top driver and pack, which never include each other. Folders of one layer may include
each other's headers; a header may not include anything above its own layer.
"""
import pathlib
import re
import sys
import tempfile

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


def faults_in(src: pathlib.Path) -> list:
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
    return faults


def self_test() -> int:
    """The check finds an include that points up and one between driver and pack."""
    files = {
        "common/a.h": '#include "common/b.h"\n',
        "archive/x.cpp": '#include "image/y.h"\n#include "report/messages.h"\n',
        "image/up.cpp": '#include "convert/c.h"\n',
        "pack/p.cpp": '#include "driver/batch.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        found = faults_in(pathlib.Path(root))
    wanted = ["image/up.cpp:1", "pack/p.cpp:1"]
    if len(found) != len(wanted) or not all(any(w in f for f in found) for w in wanted):
        print("self-test failed:", found)
        return 1
    return 0


def main() -> int:
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        return self_test()
    faults = faults_in(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src"))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
