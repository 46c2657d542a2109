#!/usr/bin/env python3
"""Runs two builds of torvex and torvex-pack over the same inputs and compares everything
they leave: stdout bytes, stderr bytes, exit statuses and every file written.

  bench/compare_outputs.py OLD_BUILD NEW_BUILD [--input FILE]... [--keep]

OLD_BUILD and NEW_BUILD are build folders holding `torvex` and `torvex-pack`. The inputs are
the demo archive, every input of the converter's fuzz corpus (its 6-byte set-up taken off),
cut and damaged copies of the demo, and any --input given. Each input is run in a folder of
its own under the same name by both builds, so that the texts that name paths match.

JSON is compared by value (its layout may differ). PNG files are compared by what they show
(size, mode, palette and every pixel, through Pillow), since two deflate coders give other
bytes for one picture; a manifest's hash of a PNG file, and a gallery's size of one, are
left out of the comparison for the same reason, as is the folder's size in unpack's summary
line. Everything else must match to the byte.
Prints one line per difference and a count; exits 1 when anything differs.
"""
import argparse
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
SETUP_SIZE = 6

TORVEX_OPTIONS = [[], ["-A"], ["-R", "-N1-2"], ["-X"], ["-A", "-R"]]


def inputs_of(extra):
    found = [("DEMO.ARC", (ROOT / "examples" / "DEMO.ARC").read_bytes())]
    demo = found[0][1]
    for cut in (12, 3000, 4096, 5000, len(demo) - 1):
        found.append((f"CUT{cut}.ARC", demo[:cut]))
    damaged = bytearray(demo)
    damaged[2048 + 8] ^= 0x40  # entry 1's packed size
    found.append(("SIZE.ARC", bytes(damaged)))
    damaged = bytearray(demo)
    damaged[4096 + 1] ^= 0xFF  # entry 2's magic
    found.append(("MAGIC.ARC", bytes(damaged)))
    corpus = ROOT / "fuzz" / "corpus" / "fuzz_convert_file"
    for path in sorted(corpus.iterdir()):
        data = path.read_bytes()[SETUP_SIZE:]
        if len(data) >= 12:
            found.append((path.name.upper().replace("-", "_")[:8] + ".BIN", data))
    for name in extra:
        found.append((pathlib.Path(name).name, pathlib.Path(name).read_bytes()))
    return found


def run(build, words, cwd):
    env = dict(os.environ, LC_ALL="C.UTF-8", TORVEX_NOTES="1")
    env.pop("TMP", None)
    env.pop("TEMP", None)
    done = subprocess.run([str(build / words[0])] + words[1:], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


def json_value(data):
    try:
        return json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


def png_view(data):
    from PIL import Image
    try:
        image = Image.open(io.BytesIO(data))
        image.load()
    except Exception as error:  # noqa: BLE001 - any failure to decode is a difference to show
        return ("undecodable", str(error))
    palette = image.getpalette() if image.mode == "P" else None
    return (image.size, image.mode, palette, image.tobytes())


def without_png_facts(value):
    """A manifest with the hashes of PNG files taken out."""
    if isinstance(value, dict):
        if isinstance(value.get("file"), str) and value["file"].lower().endswith(".png"):
            value = {k: v for k, v in value.items() if k != "hash"}
        return {k: without_png_facts(v) for k, v in value.items()}
    if isinstance(value, list):
        return [without_png_facts(v) for v in value]
    return value


GALLERY_SIZE = re.compile(rb"[0-9.,]+ (kB|MB|bytes)")
UNPACKED_SIZE = re.compile(rb"(, unpacked into .*/) \([0-9.]+ (kB|MB)\)\n")


def same_file(name, old, new):
    if old == new:
        return True
    if name.lower().endswith(".png"):
        return png_view(old) == png_view(new)
    if name.endswith(".json"):
        a, b = json_value(old), json_value(new)
        return a is not None and without_png_facts(a) == without_png_facts(b)
    if name.endswith(".html"):
        return GALLERY_SIZE.sub(b"#", old) == GALLERY_SIZE.sub(b"#", new)
    return False


def tree(folder):
    files = {}
    for path in sorted(folder.rglob("*")):
        if path.is_file():
            files[path.relative_to(folder).as_posix()] = path.read_bytes()
    return files


class Comparison:
    def __init__(self):
        self.count = 0
        self.differences = []

    def runs(self, label, old, new, json_out=False):
        self.count += 1
        for part, a, b in (("status", old[0], new[0]), ("stdout", old[1], new[1]), ("stderr", old[2], new[2])):
            if a == b:
                continue
            if part == "stdout" and json_out and json_value(a) is not None and json_value(a) == json_value(b):
                continue
            if part == "stdout" and UNPACKED_SIZE.sub(rb"\1\n", a) == UNPACKED_SIZE.sub(rb"\1\n", b):
                continue
            self.differences.append(f"{label}: {part} differs:\n  old {a!r:.300}\n  new {b!r:.300}")

    def trees(self, label, old_dir, new_dir):
        a, b = tree(old_dir), tree(new_dir)
        self.count += 1
        if sorted(a) != sorted(b):
            self.differences.append(f"{label}: files differ: only old {sorted(set(a) - set(b))[:5]}, "
                                    f"only new {sorted(set(b) - set(a))[:5]}")
            return
        for name in a:
            if not same_file(name, a[name], b[name]):
                self.differences.append(f"{label}: {name} differs")


def both(builds, root, name, data, step):
    """Runs step(build, folder) for both builds in fresh folders holding the input."""
    results = []
    for side, build in zip(("old", "new"), builds):
        folder = root / side
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        (folder / name).write_bytes(data)
        results.append((folder, step(build, folder)))
    return results


def compare_input(builds, root, name, data, cmp):
    stem = pathlib.Path(name).stem
    for options in TORVEX_OPTIONS:
        label = f"{name} torvex {' '.join(options)}"

        def step(build, folder):
            (folder / "out").mkdir()
            return run(build, ["torvex", name, "out/"] + options, folder)
        (old_dir, old), (new_dir, new) = both(builds, root, name, data, step)
        cmp.runs(label, old, new)
        cmp.trees(label, old_dir, new_dir)
    for words, json_out in ((["list", name], False), (["list", name, "--json"], True)):
        (_, old), (_, new) = both(builds, root, name, data, lambda b, f: run(b, ["torvex-pack"] + words, f))
        cmp.runs(f"{name} torvex-pack {' '.join(words)}", old, new, json_out)
    for unpack_options in ([], ["--bmp"]):
        def step(build, folder):
            results = [run(build, ["torvex-pack", "unpack", name, "-o", "DIR"] + unpack_options, folder)]
            if not (folder / "DIR").is_dir():
                return results
            results.append(run(build, ["torvex-pack", "repack", "DIR", "-o", "SAME.ARC"], folder))
            results.append(run(build, ["torvex-pack", "repack", "DIR", "-o", "DRY.ARC", "--dry-run", "--json"], folder))
            results.append(run(build, ["torvex-pack", "repack", "DIR", "-o", "RELAID.ARC", "--relayout"], folder))
            data_files = sorted(p for p in (folder / "DIR").iterdir() if p.suffix.upper() in (".BIN", ".DATA"))
            if data_files:
                with open(data_files[0], "ab") as edited:
                    edited.write(b"edited")
                results.append(run(build, ["torvex-pack", "repack", "DIR", "-o", "EDITED.ARC"], folder))
                results.append(run(build, ["torvex-pack", "repack", "DIR", "-o", "EDITED2.ARC", "--relayout", "--best"],
                                   folder))
            return results
        (old_dir, old), (new_dir, new) = both(builds, root, name, data, step)
        label = f"{name} unpack {' '.join(unpack_options)} and repacks"
        if len(old) != len(new):
            cmp.differences.append(f"{label}: one build made the folder, the other did not")
            continue
        for k, (a, b) in enumerate(zip(old, new)):
            cmp.runs(f"{label} (run {k})", a, b, json_out=(k == 2))
        cmp.trees(label, old_dir, new_dir)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old", type=pathlib.Path)
    parser.add_argument("new", type=pathlib.Path)
    parser.add_argument("--input", action="append", default=[])
    parser.add_argument("--keep", action="store_true")
    arguments = parser.parse_args()
    builds = (arguments.old.resolve(), arguments.new.resolve())
    cmp = Comparison()
    work = pathlib.Path(tempfile.mkdtemp(prefix="torvex-compare-"))
    try:
        for k, (name, data) in enumerate(inputs_of(arguments.input)):
            compare_input(builds, work / str(k), name, data, cmp)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    for line in cmp.differences:
        print(line)
    print(f"{cmp.count} comparisons, {len(cmp.differences)} differences")
    return 1 if cmp.differences else 0


if __name__ == "__main__":
    sys.exit(main())
