#!/usr/bin/env python3
"""Every #include "..." in src/ points at the file's own layer or one below it.

Layers, bottom to top: common, platform, report, formats (archive, image, picture, disc,
patch), convert,
folder (the unpacked folder's model), and at the top driver and pack, which never include
each other. Folders of one layer may include each other's headers; a header may not include
anything above its own layer. picture (the readers of edited pictures and the mapping of
pictures to palette indices), disc (disc images), patch (patch files) and folder are linked
by torvex-pack alone: only torvex-pack's
rooms (pack, folder, picture) include them.

Inside one folder the files do not go round in a circle either: x.h and x.cpp together are
the unit x, which uses the unit y when either file includes y.h, and no unit may come back
to itself that way (x.cpp including y.h while y.cpp includes x.h is the shortest circle).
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
    "picture": 3,
    "disc": 3,
    "patch": 3,
    "convert": 4,
    "folder": 5,
    "driver": 6,
    "pack": 6,
}
# Folders of one level that still must not meet.
APART = {frozenset({"driver", "pack"})}
# Folders whose headers only the folders named may include.
ONLY_FOR = {
    "picture": {"picture", "folder", "pack"},
    "disc": {"disc", "folder", "pack"},
    "patch": {"patch", "folder", "pack"},
    "folder": {"folder", "pack"},
}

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
            elif target in ONLY_FOR and own not in ONLY_FOR[target]:
                faults.append(f"{path}:{number}: {own} includes {match.group(1)}, which only "
                              f"{' and '.join(sorted(ONLY_FOR[target]))} may include")
    return faults + circles_in(src)


def circles_in(src: pathlib.Path) -> list:
    """Circles of units (a stem's .h and .cpp) through includes inside one folder."""
    uses = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        unit = path.relative_to(src).with_suffix("").as_posix()
        folder = unit.rsplit("/", 1)[0]
        used = uses.setdefault(unit, set())
        for line in path.read_text(encoding="latin-1").splitlines():
            match = INCLUDE.match(line)
            if match and match.group(1).endswith(".h"):
                target = match.group(1)[: -len(".h")]
                if target != unit and target.rsplit("/", 1)[0] == folder:
                    used.add(target)
    faults = []
    done = set()
    for start in sorted(uses):
        # Depth first from every unit; a unit met again on the current path closes a circle.
        path = [start]
        stack = [iter(sorted(uses[start]))]
        while stack:
            target = next(stack[-1], None)
            if target is None:
                stack.pop()
                done.add(path.pop())
                continue
            if target in path:
                circle = path[path.index(target):] + [target]
                faults.append("include circle: " + " -> ".join(circle))
            elif target not in done and target in uses:
                path.append(target)
                stack.append(iter(sorted(uses[target])))
    return faults


def self_test() -> int:
    """The check finds an include that points up, one between driver and pack, one of
    picture or folder from outside torvex-pack, and a circle
    of files in one folder, but not files of one folder that include each other's headers
    in one direction."""
    files = {
        "common/a.h": '#include "common/b.h"\n',
        "archive/x.cpp": '#include "image/y.h"\n#include "report/messages.h"\n',
        "image/up.cpp": '#include "convert/c.h"\n',
        "pack/p.cpp": '#include "driver/batch.h"\n#include "picture/edited_picture.h"\n',
        "image/q.cpp": '#include "picture/edited_picture.h"\n',
        "driver/d.cpp": '#include "folder/manifest.h"\n',
        "picture/r.cpp": '#include "image/bmp_layout.h"\n',
        "convert/table.cpp": '#include "convert/table.h"\n#include "convert/walk.h"\n',
        "convert/walk.cpp": '#include "convert/walk.h"\n#include "convert/table.h"\n',
        "convert/row.h": '#include "convert/walk.h"\n',
        "convert/one.cpp": '#include "convert/one.h"\n#include "convert/row.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        found = faults_in(pathlib.Path(root))
    # The walk starts at convert/one and meets the circle through row.h, once.
    wanted = ["image/up.cpp:1", "pack/p.cpp:1", "image/q.cpp:1", "driver/d.cpp:1", "include circle: convert/walk -> convert/table -> convert/walk"]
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
